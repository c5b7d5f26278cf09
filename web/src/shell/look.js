// The root element's look that every view reads: theme colours, idle opacity, opaque mode and
// the platform attribute. Components never copy these; their rules read the custom properties.

const root = () => document.documentElement

export const THEME_PROPERTIES = {
  accent: '--theme-accent',
  glow: '--theme-glow',
  tint: '--theme-tint',
  text: '--theme-text',
}

// "rgba(8, 11, 22, .82)" -> "rgb(8, 11, 22)"; any other form is returned unchanged.
const RGB = /rgba?\(\s*([0-9.]+)\s*,\s*([0-9.]+)\s*,\s*([0-9.]+)\s*(?:,\s*[0-9.]+\s*)?\)/i
export function solidTint(color) {
  const text = String(color)
  const m = RGB.exec(text)
  if (!m) return text
  const channel = (n) => Math.floor(Number(n) + 0.5)
  return `rgb(${channel(m[1])}, ${channel(m[2])}, ${channel(m[3])})`
}

// Whether the web view reads `text` as a colour. A custom property takes any text, and a rule
// that reads an unparsable one falls back to transparent: such a value must not be set.
let probe
export function isColor(text) {
  if (typeof text !== 'string' || text.trim() === '') return false
  if (globalThis.CSS?.supports) return CSS.supports('color', text)
  probe ??= document.createElement('span')
  probe.style.color = ''
  probe.style.color = text
  return probe.style.color !== ''
}

function setColor(name, value) {
  if (isColor(value)) root().style.setProperty(name, value)
  else root().style.removeProperty(name) // back to the style sheet's start colour
}

export function applyTheme(theme) {
  if (!theme || typeof theme !== 'object') return
  for (const [key, name] of Object.entries(THEME_PROPERTIES)) setColor(name, theme[key])
  setColor('--theme-tint-solid', isColor(theme.tint) ? solidTint(theme.tint) : null)
}

export function applyIdleOpacity(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return
  root().style.setProperty('--kivel-idle-opacity', String(value))
}

export function setOpaque(on) {
  root().classList.toggle('opaque-kivel', on)
}

export function platformOf(userAgent) {
  return String(userAgent).includes('Windows NT') ? 'win' : 'mac'
}

// Linux has none of the faces the family list names before `sans-serif`, and WebKit looks each
// of them up in vain for every size and weight of text: some 80 ms of the main panel's first frame.
// There the root carries `data-system-fonts` and the style sheet names the system's faces alone,
// which is what the list comes to on such a system anyway.
export function usesSystemFonts(userAgent) {
  return /\bLinux\b/.test(String(userAgent)) && platformOf(userAgent) !== 'win'
}

export function applyPlatform(userAgent = globalThis.navigator?.userAgent ?? '') {
  const platform = platformOf(userAgent)
  root().setAttribute('data-platform', platform)
  root().toggleAttribute('data-system-fonts', usesSystemFonts(userAgent))
  return platform
}

// Endless animations play once where the window says it cannot draw them (see style.css).
export function applyMotion(endless) {
  if (endless) root().removeAttribute('data-endless-animations')
  else root().setAttribute('data-endless-animations', 'off')
}

// A window made hidden at start loads its page long before anyone sees it. Until it is first
// shown, the view's elements are kept but not laid out (see style.css): laying out the settings
// and theme pages in their hidden windows read the glyphs of all their text from the CJK faces,
// some 4 MiB of the web process each. The first show lays the page out before its first frame,
// some 50 ms. Only where the views paint in software: with the GPU the compositor builds a hidden
// page's layers ahead, and a page first laid out at its show stayed blank for over a second on
// the software GL renderer.
export function skipLayoutUntilShown(doc = document) {
  if (doc.visibilityState !== 'hidden') return
  doc.documentElement.setAttribute('data-unseen', '')
  const shown = () => {
    if (doc.visibilityState === 'hidden') return
    doc.documentElement.removeAttribute('data-unseen')
    doc.removeEventListener('visibilitychange', shown)
  }
  doc.addEventListener('visibilitychange', shown)
}

export function currentPlatform() {
  return root().getAttribute('data-platform') ?? platformOf(globalThis.navigator?.userAgent ?? '')
}
