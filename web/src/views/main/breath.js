// The card's breathing inner glow while a drag is over the window or a filing runs: its
// timeline (0 at rest, 1 at half time, each half eased in and out) and the inset shadows it
// stands for, and their drawing into a 2D canvas.
//
// The breath moves in eighths of its swing, and each eighth is drawn once into a bitmap: a
// blurred shadow this wide costs milliseconds to compute, and as a CSS shadow the web view
// computed it afresh at every repaint of anything inside the card.

export const STEPS = 8
export const BREATH_MS = { ready: 1600, processing: 1400 }

const EASE_IN_OUT = [0.42, 0, 0.58, 1]

const bezier = (p1, p2, t) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t

// The curve's parameter where one of its coordinates (both rise from 0 to 1) takes `value`.
function parameterAt(p1, p2, value) {
  if (value <= 0) return 0
  if (value >= 1) return 1
  let low = 0
  let high = 1
  for (let i = 0; i < 40; i++) {
    const mid = (low + high) / 2
    if (bezier(p1, p2, mid) < value) low = mid
    else high = mid
  }
  return (low + high) / 2
}

const [X1, Y1, X2, Y2] = EASE_IN_OUT
const ease = (x) => bezier(Y1, Y2, parameterAt(X1, X2, x))
const easeInverse = (y) => bezier(X1, X2, parameterAt(Y1, Y2, y))

// The breath at `phase` (0 to 1) of its period.
export function breathAt(phase) {
  const p = phase - Math.floor(phase)
  return p < 0.5 ? ease(2 * p) : 1 - ease(2 * p - 1)
}

// The breath rounded to the nearest eighth, halves upwards, as a step 0 to STEPS.
export const stepAt = (phase) => Math.floor(breathAt(phase) * STEPS + 0.5)

// The phases of one period at which the step changes, in order: up to STEPS, then down to 0.
const CHANGES = (() => {
  const up = []
  for (let j = 0; j < STEPS; j++) up.push(easeInverse((j + 0.5) / STEPS) / 2)
  const down = up.map((p) => 1 - p).reverse()
  return [...up, ...down]
})()

// How far (in periods) from `phase` the step next changes.
export function untilNextStep(phase) {
  const p = phase - Math.floor(phase)
  const next = CHANGES.find((c) => c > p) ?? 1 + CHANGES[0]
  return next - p
}

// The step shown `elapsed` ms after the glow came on, breathing with a period of `period` ms,
// and how long it stays (null: for good). A breath that may not be endless is taken once and
// rests, as an animation played once does.
export function breathFrame(elapsed, period, endless = true) {
  if (!endless && elapsed >= period) return { step: 0, stays: null }
  const phase = elapsed / period
  return { step: stepAt(phase), stays: untilNextStep(phase) * period }
}

// The inset shadows of the look at `step`, topmost first: each a blur radius in CSS pixels, a
// colour and an opacity (a colour mixed with transparent at `alpha`). Invisible ones are left out.
export function glowLayers(kind, step, themeGlow) {
  const s = step / STEPS
  let layers = []
  if (kind === 'ready') {
    layers = [
      { blur: 40 + 50 * s, color: themeGlow, alpha: 1 },
      { blur: 28 * s, color: themeGlow, alpha: s },
    ]
  } else if (kind === 'processing') {
    layers = [
      { blur: 40 + 40 * s, color: `rgba(52, 211, 153, ${0.04 + 0.09 * s})`, alpha: 1 },
      { blur: 30 * s, color: `rgba(52, 211, 153, ${0.07 * s})`, alpha: 1 },
    ]
  }
  return layers.filter((l) => l.blur > 0 && l.alpha > 0)
}

function roundedRect(ctx, x, y, width, height, radius) {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2))
  ctx.moveTo(x + r, y)
  ctx.arcTo(x + width, y, x + width, y + height, r)
  ctx.arcTo(x + width, y + height, x, y + height, r)
  ctx.arcTo(x, y + height, x, y, r)
  ctx.arcTo(x, y, x + width, y, r)
  ctx.closePath()
}

// Draws the layers as inset shadows of a box of `width` × `height` CSS pixels with corners of
// `radius`, on a context whose bitmap has `scale` device pixels per CSS pixel. An inset shadow
// is the blurred shadow of everything outside the box, seen through the box: the outside (a
// frame wide enough for the blur) is drawn far off to the left, and only its shadow, cast back
// by the offset, lands in the box.
export function drawGlow(ctx, { width, height, radius, scale = 1 }, layers) {
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height)
  ctx.setTransform(scale, 0, 0, scale, 0, 0)
  ctx.save()
  ctx.beginPath()
  roundedRect(ctx, 0, 0, width, height, radius)
  ctx.clip()
  ctx.fillStyle = '#000'
  // The bottom shadow first, as CSS paints a list of shadows.
  for (const { blur, color, alpha } of [...layers].reverse()) {
    const margin = 2 * blur + 8
    const away = width + 2 * margin
    ctx.beginPath()
    ctx.rect(-away - margin, -margin, width + 2 * margin, height + 2 * margin)
    roundedRect(ctx, -away, 0, width, height, radius)
    // Shadows ignore the transform: their blur and offset are in device pixels.
    ctx.shadowColor = color
    ctx.shadowBlur = blur * scale
    ctx.shadowOffsetX = away * scale
    ctx.shadowOffsetY = 0
    ctx.globalAlpha = alpha
    ctx.fill('evenodd')
  }
  ctx.restore()
}

// Sizes `canvas` (a page canvas or an offscreen one) to the box in device pixels and draws the
// step of the look on it: one bitmap of the breath.
export function drawStep(canvas, box, kind, step, themeGlow) {
  canvas.width = Math.round(box.width * box.scale)
  canvas.height = Math.round(box.height * box.scale)
  drawGlow(canvas.getContext('2d'), box, glowLayers(kind, step, themeGlow))
}
