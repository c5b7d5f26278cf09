import { describe, expect, it } from 'vitest'
import { STEPS, breathAt, breathFrame, drawGlow, glowLayers, stepAt, untilNextStep } from './breath.js'

// Points of the ease-in-out curve cubic-bezier(.42, 0, .58, 1) taken from its parametric form:
// at parameter t, x = 3(1-t)²t·.42 + 3(1-t)t²·.58 + t³ and y = 3(1-t)t² + t³.
const curve = (t) => [3 * (1 - t) ** 2 * t * 0.42 + 3 * (1 - t) * t * t * 0.58 + t ** 3, 3 * (1 - t) * t * t + t ** 3]

describe('breath timeline', () => {
  it.each([0.1, 0.25, 0.5, 0.8])('rises along the ease-in-out curve (parameter %f) and falls back the same way', (t) => {
    const [x, y] = curve(t)
    expect(breathAt(x / 2)).toBeCloseTo(y, 6)
    expect(breathAt(1 - x / 2)).toBeCloseTo(y, 6)
    expect(breathAt(1 + x / 2)).toBeCloseTo(y, 6)
  })

  it('is 0 at rest and 1 at half time', () => {
    expect(breathAt(0)).toBe(0)
    expect(breathAt(0.5)).toBeCloseTo(1, 9)
  })

  it('goes through every eighth up and down once a period', () => {
    const seen = []
    for (let i = 0; i < 20000; i++) {
      const step = stepAt(i / 20000)
      if (seen[seen.length - 1] !== step) seen.push(step)
    }
    expect(seen).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1, 0])
  })

  it('rounds to the nearest eighth', () => {
    for (const phase of [0.03, 0.11, 0.2, 0.31, 0.47, 0.6, 0.77, 0.9]) {
      expect(stepAt(phase)).toBe(Math.round(breathAt(phase) * STEPS))
    }
  })

  it.each([0, 0.05, 0.24, 0.5, 0.51, 0.75, 0.999, 3.3])('from phase %f the step changes exactly after the time it names', (phase) => {
    const wait = untilNextStep(phase)
    expect(wait).toBeGreaterThan(0)
    expect(wait).toBeLessThan(0.5)
    expect(stepAt(phase + wait - 1e-7)).toBe(stepAt(phase))
    expect(stepAt(phase + wait + 1e-7)).not.toBe(stepAt(phase))
  })
})

describe('the breath over time', () => {
  it.each([
    [0, true],
    [400, true],
    [1900, true],
    [0, false],
    [400, false],
    [1599, false],
  ])('%i ms in (endless: %s) shows the step of its phase until the next change', (elapsed, endless) => {
    const { step, stays } = breathFrame(elapsed, 1600, endless)
    expect(step).toBe(stepAt(elapsed / 1600))
    expect(stays).toBeCloseTo(untilNextStep(elapsed / 1600) * 1600, 9)
  })

  it.each([1600, 1700, 5000])('played once, it rests at %i ms and for good', (elapsed) => {
    expect(breathFrame(elapsed, 1600, false)).toEqual({ step: 0, stays: null })
  })
})

describe('the looks of the glow', () => {
  const glow = 'rgba(1, 2, 3, 0.5)'
  it.each([
    ['ready', 0, [{ blur: 40, color: glow, alpha: 1 }]],
    ['ready', 4, [{ blur: 65, color: glow, alpha: 1 }, { blur: 14, color: glow, alpha: 0.5 }]],
    ['ready', 8, [{ blur: 90, color: glow, alpha: 1 }, { blur: 28, color: glow, alpha: 1 }]],
    ['processing', 0, [{ blur: 40, color: 'rgba(52, 211, 153, 0.04)', alpha: 1 }]],
    ['processing', 8, [{ blur: 80, color: 'rgba(52, 211, 153, 0.13)', alpha: 1 }, { blur: 30, color: 'rgba(52, 211, 153, 0.07)', alpha: 1 }]],
    ['', 8, []],
  ])('%s at step %i', (kind, step, layers) => {
    expect(glowLayers(kind, step, glow)).toEqual(layers)
  })
})

// A 2D context that records what each fill draws and with which shadow.
function recordingContext() {
  const fills = []
  let path = []
  let transform = [1, 0, 0, 1, 0, 0]
  const ctx = {
    canvas: { width: 600, height: 400 },
    setTransform: (...m) => (transform = m),
    clearRect() {},
    save() {},
    restore() {},
    clip() {},
    beginPath: () => (path = []),
    rect: (x, y, w, h) => path.push(['rect', x, y, w, h]),
    moveTo: (x, y) => path.push(['move', x, y]),
    arcTo() {},
    closePath() {},
    fill(rule) {
      fills.push({ rule, path, transform, blur: ctx.shadowBlur, offset: [ctx.shadowOffsetX, ctx.shadowOffsetY], color: ctx.shadowColor, alpha: ctx.globalAlpha })
    },
  }
  return { ctx, fills }
}

describe('drawing the glow', () => {
  it.each([1, 2])('at %i device pixels a CSS pixel each shadow lands on the box, bottom layer first', (scale) => {
    const { ctx, fills } = recordingContext()
    const layers = [
      { blur: 90, color: 'top', alpha: 1 },
      { blur: 28, color: 'bottom', alpha: 0.5 },
    ]
    drawGlow(ctx, { width: 300, height: 200, radius: 23, scale }, layers)
    expect(fills.map((f) => [f.color, f.alpha, f.blur])).toEqual([
      ['bottom', 0.5, 28 * scale],
      ['top', 1, 90 * scale],
    ])
    for (const f of fills) {
      expect(f.rule).toBe('evenodd')
      expect(f.transform).toEqual([scale, 0, 0, scale, 0, 0])
      // The frame around the box, wide enough that its own edge casts nothing into the box.
      const [, fx, fy, fw, fh] = f.path.find((p) => p[0] === 'rect')
      const holeX = f.path.find((p) => p[0] === 'move')[1] - 23
      const margin = holeX - fx
      expect(margin).toBeGreaterThanOrEqual(f.blur / scale * 1.5)
      expect([fy, fw, fh]).toEqual([-margin, 300 + 2 * margin, 200 + 2 * margin])
      // Frame and hole drawn off to the left of the box, their shadow (offset in device
      // pixels) back on it.
      expect(fx + fw).toBeLessThanOrEqual(0)
      expect(holeX * scale + f.offset[0]).toBeCloseTo(0, 9)
      expect(f.offset[1]).toBe(0)
    }
  })
})
