// Zone rows: the colour of a row's light.

// Class names are written out whole, so the style build finds them.
export const ROW_COLOURS = {
  blue: { pulse: 'breathe-blue', glow: 'rgba(59,130,246,0.55)', soft: 'rgba(59,130,246,0.18)', hint: 'rgba(147,197,253,0.65)' },
  green: { pulse: 'breathe-green', glow: 'rgba(34,197,94,0.55)', soft: 'rgba(34,197,94,0.18)', hint: 'rgba(134,239,172,0.65)' },
  red: { pulse: 'breathe-red', glow: 'rgba(239,68,68,0.55)', soft: 'rgba(239,68,68,0.18)', hint: 'rgba(252,165,165,0.65)' },
  purple: { pulse: 'breathe-purple', glow: 'rgba(168,85,247,0.55)', soft: 'rgba(168,85,247,0.18)', hint: 'rgba(216,180,254,0.65)' },
  yellow: { pulse: 'breathe-yellow', glow: 'rgba(234,179,8,0.55)', soft: 'rgba(234,179,8,0.18)', hint: 'rgba(253,224,71,0.70)' },
  pink: { pulse: 'breathe-pink', glow: 'rgba(236,72,153,0.55)', soft: 'rgba(236,72,153,0.18)', hint: 'rgba(249,168,212,0.70)' },
}

export function rowColour(color) {
  return Object.hasOwn(ROW_COLOURS, color ?? '') ? ROW_COLOURS[color] : ROW_COLOURS.blue
}
