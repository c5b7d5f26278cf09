// Calls `fn` at once, then at most once per `intervalMs` while calls keep coming, and once more
// after the last of them, so the final run sees everything that happened before it.
export function throttled(fn, intervalMs) {
  let last = -Infinity
  let timer = null

  function fire() {
    timer = null
    last = Date.now()
    fn()
  }

  function call() {
    if (timer !== null) return
    const wait = last + intervalMs - Date.now()
    if (wait <= 0) fire()
    else timer = setTimeout(fire, wait)
  }
  call.cancel = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  return call
}

// One timer that each start replaces: `start(fn, ms)` runs `fn` `ms` after the latest start.
export function restartableTimer() {
  let timer = null
  return {
    start(fn, ms) {
      if (timer !== null) clearTimeout(timer)
      timer = setTimeout(() => {
        timer = null
        fn()
      }, ms)
    },
    cancel() {
      if (timer !== null) clearTimeout(timer)
      timer = null
    },
  }
}
