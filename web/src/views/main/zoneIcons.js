// Zone icons: the emoji of older data mapped to icon names, the colour and size tables, and the
// glyphs, drawn as stroked paths in a 20 x 20 box.

const EMOJI = {
  '📁': 'folder', '📂': 'folder', '🗂': 'folder', '🗂️': 'folder',
  '📹': 'video', '🎥': 'video', '🎬': 'video', '📽': 'video',
  '🎵': 'music', '🎶': 'music', '🎼': 'music', '🎧': 'music',
  '🖼': 'photo', '🖼️': 'photo', '📷': 'photo', '📸': 'photo',
  '📄': 'document', '📃': 'document', '📝': 'document', '📑': 'document',
  '💾': 'download', '⬇️': 'download', '📥': 'download',
  '📦': 'archive', '🗃': 'archive', '🗃️': 'archive',
  '💻': 'code', '⌨️': 'code',
  '🎮': 'app', '📱': 'app',
  '💼': 'work', '🏢': 'work', '🗄': 'work',
  '🏠': 'home', '🏡': 'home',
  '⭐': 'star', '🌟': 'star', '★': 'star',
}

export function resolveIconName(icon) {
  const trimmed = (icon ?? '').trim()
  return Object.hasOwn(EMOJI, trimmed) ? EMOJI[trimmed] : trimmed
}

// Each glyph is a list of shapes: {d} paths, {rect}, {circle}; width 1.4 unless given.
const FOLDER = [{ d: 'M2.5 6.2a1.7 1.7 0 0 1 1.7-1.7h3.4l1.8 2h6.4a1.7 1.7 0 0 1 1.7 1.7v6.6a1.7 1.7 0 0 1-1.7 1.7H4.2a1.7 1.7 0 0 1-1.7-1.7z' }]
export const GLYPHS = {
  folder: { shapes: FOLDER },
  video: {
    shapes: [{ rect: { x: 2.5, y: 6, width: 11, height: 8, rx: 1.5 } }, { d: 'M13.5 9l4-2.5v7l-4-2.5' }],
  },
  music: { shapes: [{ circle: { cx: 6, cy: 14.5, r: 2.2 } }, { d: 'M8.2 14.5V4.5l7 -1.5v3l-7 1.5' }] },
  photo: {
    shapes: [
      { rect: { x: 2.5, y: 4, width: 15, height: 12, rx: 1.6 } },
      { circle: { cx: 7, cy: 8, r: 1.4 } },
      { d: 'M3 14.5l4.5-4 3 2.6 2.5-2.1 4.2 3.5' },
    ],
  },
  document: {
    shapes: [
      { d: 'M5 2.5h6.5l3.5 3.5v10.3a1.2 1.2 0 0 1-1.2 1.2H5a1.2 1.2 0 0 1-1.2-1.2V3.7A1.2 1.2 0 0 1 5 2.5z' },
      { d: 'M11.5 2.5V6h3.5' },
      { d: 'M6.8 9.5h6.4M6.8 12h6.4M6.8 14.5h3.6' },
    ],
  },
  download: { width: 1.5, shapes: [{ d: 'M10 3v9.5M6 9l4 4 4-4' }, { d: 'M4 16.5h12' }] },
  archive: {
    shapes: [
      { rect: { x: 2.5, y: 3.5, width: 15, height: 4, rx: 1 } },
      { d: 'M4 7.5v7.8a1.2 1.2 0 0 0 1.2 1.2h9.6a1.2 1.2 0 0 0 1.2-1.2V7.5' },
      { d: 'M8.2 10.8h3.6' },
    ],
  },
  code: { width: 1.5, shapes: [{ d: 'M6.5 6L2.8 10l3.7 4M13.5 6l3.7 4-3.7 4' }, { d: 'M11.2 4.5l-2.4 11' }] },
  app: {
    shapes: [
      { rect: { x: 3, y: 3, width: 6, height: 6, rx: 1.8 } },
      { rect: { x: 11, y: 3, width: 6, height: 6, rx: 1.8 } },
      { rect: { x: 3, y: 11, width: 6, height: 6, rx: 1.8 } },
      { rect: { x: 11, y: 11, width: 6, height: 6, rx: 1.8 } },
    ],
  },
  work: {
    shapes: [
      { rect: { x: 2.5, y: 6, width: 15, height: 10.5, rx: 1.6 } },
      { d: 'M7.5 6V4.7A1.2 1.2 0 0 1 8.7 3.5h2.6a1.2 1.2 0 0 1 1.2 1.2V6' },
      { d: 'M2.5 10.5h15' },
    ],
  },
  home: { shapes: [{ d: 'M2.5 9.5L10 3l7.5 6.5' }, { d: 'M4.5 8v8.5h11V8' }, { d: 'M8.3 16.5v-4.5h3.4v4.5' }] },
  star: { shapes: [{ d: 'M10 2.8l2.2 4.6 5 .7-3.6 3.5.9 5-4.5-2.4-4.5 2.4.9-5L2.8 8.1l5-.7z' }] },
}

export function glyphFor(name) {
  return Object.hasOwn(GLYPHS, name) ? GLYPHS[name] : GLYPHS.folder
}

export const ICON_COLOURS = {
  blue: { background: 'rgba(59,130,246,0.18)', border: 'rgba(96,165,250,0.45)', stroke: '#bfdbfe' },
  green: { background: 'rgba(34,197,94,0.18)', border: 'rgba(74,222,128,0.45)', stroke: '#bbf7d0' },
  red: { background: 'rgba(239,68,68,0.18)', border: 'rgba(248,113,113,0.45)', stroke: '#fecaca' },
  purple: { background: 'rgba(168,85,247,0.20)', border: 'rgba(192,132,252,0.45)', stroke: '#e9d5ff' },
  yellow: { background: 'rgba(234,179,8,0.20)', border: 'rgba(250,204,21,0.50)', stroke: '#fef3c7' },
  pink: { background: 'rgba(236,72,153,0.20)', border: 'rgba(244,114,182,0.45)', stroke: '#fbcfe8' },
  gray: { background: 'rgba(148,163,184,0.18)', border: 'rgba(203,213,225,0.30)', stroke: '#e2e8f0' },
}

export function iconColour(color) {
  return Object.hasOwn(ICON_COLOURS, color ?? '') ? ICON_COLOURS[color] : ICON_COLOURS.blue
}

export const ICON_SIZES = { xs: [28, 16], sm: [32, 16], md: [36, 20], lg: [48, 24] }
export const ICON_RADII = { lg: 8, xl: 12, '2xl': 16 }
