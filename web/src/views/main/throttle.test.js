import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { restartableTimer, throttled } from './throttle.js'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('throttled', () => {
  it('runs at once, then at most once per interval while calls go on, and once after the last', async () => {
    const fn = vi.fn()
    const call = throttled(fn, 250)
    call()
    expect(fn).toHaveBeenCalledTimes(1)
    // A call every 10 ms for 2 s: 4 runs a second at most.
    for (let t = 0; t < 2000; t += 10) {
      call()
      await vi.advanceTimersByTimeAsync(10)
    }
    expect(fn.mock.calls.length).toBeLessThanOrEqual(1 + 8)
    expect(fn.mock.calls.length).toBeGreaterThanOrEqual(8)
    const beforeTrail = fn.mock.calls.length
    call() // the last call
    await vi.advanceTimersByTimeAsync(250)
    expect(fn).toHaveBeenCalledTimes(beforeTrail + 1)
    // Quiet afterwards: nothing more runs, and a later lone call runs at once.
    await vi.advanceTimersByTimeAsync(5000)
    expect(fn).toHaveBeenCalledTimes(beforeTrail + 1)
    call()
    expect(fn).toHaveBeenCalledTimes(beforeTrail + 2)
  })

  it('cancel drops the pending run', async () => {
    const fn = vi.fn()
    const call = throttled(fn, 250)
    call()
    call()
    call.cancel()
    await vi.advanceTimersByTimeAsync(1000)
    expect(fn).toHaveBeenCalledTimes(1)
  })
})

describe('restartableTimer', () => {
  it('runs once, the delay after the latest start', async () => {
    const fn = vi.fn()
    const timer = restartableTimer()
    for (let i = 0; i < 5; i++) {
      timer.start(fn, 300)
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(fn).not.toHaveBeenCalled()
    expect(vi.getTimerCount()).toBe(1)
    await vi.advanceTimersByTimeAsync(200)
    expect(fn).toHaveBeenCalledTimes(1)
    timer.start(fn, 300)
    timer.cancel()
    await vi.advanceTimersByTimeAsync(1000)
    expect(fn).toHaveBeenCalledTimes(1)
  })
})
