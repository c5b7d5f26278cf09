// The colour texts of the theme editor: what a stored colour reads as, and the one form the
// editor writes back.

const HEX6 = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/
const RGB = /^rgba?\(\s*([0-9.]+)\s*,\s*([0-9.]+)\s*,\s*([0-9.]+)\s*(?:,\s*([0-9.]+)\s*)?\)$/
const BLACK = Object.freeze({ r: 0, g: 0, b: 0, a: 1 })

// The longest leading decimal value of a run of digits and points ("1.2.3" reads 1.2); NaN
// when it holds no digit at all ("." or "..").
function leadingNumber(run) {
  const m = /^\d*(?:\.\d*)?/.exec(run)[0]
  return /\d/.test(m) ? Number(m) : NaN
}

const round = (n) => Math.floor(n + 0.5)

// Six-digit hex (with or without "#") or rgb()/rgba() with plain numbers; anything else, or a
// number without a digit, is opaque black. Channels are rounded, halves up, but not limited.
export function parseColor(text) {
  const s = String(text ?? '')
    .trim()
    .toLowerCase()
  const hex = HEX6.exec(s)
  if (hex) return { r: parseInt(hex[1], 16), g: parseInt(hex[2], 16), b: parseInt(hex[3], 16), a: 1 }
  const m = RGB.exec(s)
  if (!m) return { ...BLACK }
  const [r, g, b] = [m[1], m[2], m[3]].map(leadingNumber)
  const a = m[4] === undefined ? 1 : leadingNumber(m[4])
  if ([r, g, b, a].some(Number.isNaN)) return { ...BLACK }
  return { r: round(r), g: round(g), b: round(b), a }
}

export function writeColor(r, g, b, a) {
  return `rgba(${r},${g},${b},${a.toFixed(2)})`
}

// The colour picker's value: "#rrggbb", each channel held to 0-255 so that the picker always
// gets a text it accepts.
export function hexOf({ r, g, b }) {
  const pair = (n) => Math.min(255, Math.max(0, n)).toString(16).padStart(2, '0')
  return `#${pair(r)}${pair(g)}${pair(b)}`
}
