// Time limits of the end-to-end suite. Every wait and every case's limit is a figure for a quiet
// 8-core machine times one slowdown factor, so a small or busy machine waits longer instead of
// failing. tests/e2e/run works the factor out once for the whole run (HARBIX_TEST_SLOWDOWN) from
// the cores it may use and the load at its start; a file run on its own works it out the same way.
import os from 'node:os'
import * as nodeTest from 'node:test'

export function machineSlowdown(cores = os.availableParallelism(), load = os.loadavg()[0]) {
  const fewerCores = Math.max(1, 8 / cores)
  const busy = Math.max(1, (load + 1) / cores)
  return Math.min(12, fewerCores * busy)
}

export const slowdown = Number(process.env.HARBIX_TEST_SLOWDOWN) > 0 ? Number(process.env.HARBIX_TEST_SLOWDOWN) : machineSlowdown()

// `ms` on a quiet machine, as long as this machine needs.
export const scaled = (ms) => Math.round(ms * slowdown)

// A case may take this long on a quiet machine; a hook (which starts or ends a program) this long.
const kCaseMs = 90_000
const kHookMs = 120_000

function withLimit(register, ms) {
  return (name, options, body) => {
    if (typeof options === 'function') [options, body] = [{}, options]
    return register(name, { timeout: scaled(ms), ...options }, body)
  }
}
function hookWithLimit(register, ms) {
  return (body, options = {}) => register(body, { timeout: scaled(ms), ...options })
}

// node:test's own, each case and hook bounded (Node 20's --test-timeout bounds a whole file).
export const it = withLimit(nodeTest.it, kCaseMs)
export const test = it
export const describe = nodeTest.describe
export const before = hookWithLimit(nodeTest.before, kHookMs)
export const after = hookWithLimit(nodeTest.after, kHookMs)
export const beforeEach = hookWithLimit(nodeTest.beforeEach, kHookMs)
export const afterEach = hookWithLimit(nodeTest.afterEach, kHookMs)
