// Runs `job` at most once at a time, with at most one more run queued behind it: callers that
// arrive while a run is under way all wait for the one queued run, which starts after the
// current one and therefore sees everything that happened before they called.
export function coalesced(job) {
  let running = false
  let queued = null

  async function start() {
    running = true
    try {
      await job()
    } catch (e) {
      console.warn('[App] refresh failed:', e)
    } finally {
      running = false
      if (queued) {
        const { resolve } = queued
        queued = null
        start().then(resolve)
      }
    }
  }

  return function call() {
    if (!running) return start()
    if (!queued) {
      let resolve
      const promise = new Promise((r) => (resolve = r))
      queued = { promise, resolve }
    }
    return queued.promise
  }
}
