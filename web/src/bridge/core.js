// The page side of the bridge. Requests go to the native side as {kind, id, cmd, args|bytes}
// (bytes as Base64 text)
// through the view's message handler; answers and events come back, in the order the native
// side made them, through window.__harbix_receive: one message, or an array of events that came
// close together, oldest first. The native side sends a window only the events its page listens
// to, so listening and its end are both reported to it.
import { errorText } from './errors.js'

const pending = new Map()
const listeners = new Map() // event name -> Set of handlers
let nextId = 1

function channel() {
  const handler = globalThis.window?.webkit?.messageHandlers?.harbix
  if (!handler) throw new Error('the native bridge is not available')
  return handler
}

// Bytes as Base64 text, read through their buffer at once: WebKit would hand a typed array to
// the native side as an object with one property per byte, at tens of microseconds a byte.
export function base64Of(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64()
  let binary = ''
  for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000))
  return btoa(binary)
}

// Calls a program command ("get_zones") or a framework operation ("window.hide"). Resolves with
// the answer's value; rejects with the plain error text.
export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++
    const message = { kind: 'invoke', id, cmd }
    if (args instanceof Uint8Array) message.bytes = base64Of(args)
    else if (args instanceof ArrayBuffer) message.bytes = base64Of(new Uint8Array(args))
    else message.args = JSON.stringify(args ?? {})
    pending.set(id, { resolve, reject })
    try {
      channel().postMessage(message)
    } catch (e) {
      pending.delete(id)
      reject(errorText(e))
    }
  })
}

function dispatch(event, payload) {
  const handlers = listeners.get(event)
  if (!handlers) return
  for (const handler of [...handlers]) {
    try {
      handler({ event, payload })
    } catch (e) {
      console.error('[bridge] listener of', event, 'failed:', e)
    }
  }
}

// The messages waiting for their turn. The events of an array are taken one a task, as they
// would have come one by one, so that the page makes (and shows) each change on its own; what
// comes meanwhile waits behind them, so that answers and events keep their order.
let waiting = []
let next = 0
let turnAsked = false
let turns = null
function askTurn() {
  if (turnAsked) return
  turnAsked = true
  if (!turns) {
    const channel = new MessageChannel()
    channel.port1.onmessage = takeTurn
    turns = channel.port2
  }
  turns.postMessage(null)
}
function takeTurn() {
  turnAsked = false
  const message = waiting[next++]
  if (next === waiting.length) {
    waiting = []
    next = 0
  } else {
    askTurn()
  }
  handle(message)
}

export function receive(text) {
  let message
  try {
    message = JSON.parse(text)
  } catch (e) {
    console.error('[bridge] unreadable message from the native side:', e)
    return
  }
  const messages = Array.isArray(message) ? message : [message]
  if (!messages.length) return
  const idle = waiting.length === 0
  for (const one of messages) waiting.push(one)
  // With nothing waiting, the first is taken at once.
  if (idle) takeTurn()
}

function handle(message) {
  if (message?.kind === 'answer') {
    const entry = pending.get(message.id)
    if (!entry) return
    pending.delete(message.id)
    if (message.ok) entry.resolve(message.value)
    else entry.reject(typeof message.value === 'string' ? message.value : JSON.stringify(message.value))
  } else if (message?.kind === 'event') {
    dispatch(message.event, message.payload)
  }
}

// Registers `handler` for `event` at once, so no event that arrives after this call is missed
// (a page may listen and then read in the same turn), and tells the native side, whose answer
// is the check that listening is allowed: a refused check removes the handler again. Resolves
// with the function that stops listening; once the event's last handler has stopped, the native
// side is told as well.
export async function listen(event, handler) {
  let handlers = listeners.get(event)
  if (!handlers) listeners.set(event, (handlers = new Set()))
  const entry = (e) => handler(e)
  handlers.add(entry)
  const remove = () => {
    if (!handlers.delete(entry) || handlers.size || listeners.get(event) !== handlers) return false
    listeners.delete(event)
    return true
  }
  try {
    await invoke('event.listen', { event })
  } catch (e) {
    remove()
    throw e
  }
  return () => {
    if (remove()) invoke('event.unlisten', { event }).catch(() => {})
  }
}

export async function once(event, handler) {
  const unlisten = await listen(event, (e) => {
    unlisten()
    handler(e)
  })
  return unlisten
}

// Sends an event to every window.
export function emit(event, payload) {
  return invoke('event.emit', { event, payload: payload ?? null })
}

export function emitTo(target, event, payload) {
  return invoke('event.emit_to', { target, event, payload: payload ?? null })
}

// The label of this page's window, set by the native side before any script of the page runs.
export function currentLabel() {
  return globalThis.window?.__HARBIX__?.label ?? 'main'
}

// The service's base address (no trailing slash), handed over with the label.
export function serviceBaseUrl() {
  return globalThis.window?.__HARBIX__?.serviceBaseUrl ?? ''
}

// The build's help contacts ({qq, email}), shown until the stored settings answer.
export function buildHelp() {
  const data = globalThis.window?.__HARBIX__
  return { qq: data?.helpQq ?? '', email: data?.helpEmail ?? '' }
}

// False where the window cannot draw an endless animation over translucent pixels: the page
// plays those once.
export function endlessAnimations() {
  return globalThis.window?.__HARBIX__?.endlessAnimations ?? true
}

// Installs the receiver and tells the native side that events may now be sent. Idempotent.
let started = false
export function startBridge() {
  if (started) return
  started = true
  Object.defineProperty(window, '__harbix_receive', { value: receive, configurable: false })
  try {
    channel().postMessage({ kind: 'ready' })
  } catch (e) {
    console.error('[bridge]', errorText(e))
  }
  // Two frames later the first one has been painted; the native side logs the time.
  if (typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        try {
          channel().postMessage({ kind: 'painted' })
        } catch {}
      }),
    )
  }
}

// Tells the native side, once, that the page has drawn its first data as well (two frames after
// the call): the hidden windows' pages load only then, not in the way of those first frames.
let wholeReported = false
export function reportWhole() {
  if (wholeReported || typeof requestAnimationFrame !== 'function') return
  wholeReported = true
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      try {
        channel().postMessage({ kind: 'whole' })
      } catch {}
    }),
  )
}

// Where the window paints its translucent page in software, a change of look is drawn over the
// last frame and piles up into a darker patch; a frame at a new view size is painted whole. So
// there `change` runs when the size the native side gives the view for a frame reaches the page
// (or after `limitMs`, should it not come), inside the frame that paints it; elsewhere at once.
export function inFreshFrame(change, limitMs = 150) {
  if (endlessAnimations() || typeof window === 'undefined') {
    change()
    return
  }
  let done = false
  let timer = 0
  const run = () => {
    if (done) return
    done = true
    window.removeEventListener('resize', run)
    clearTimeout(timer)
    change()
  }
  window.addEventListener('resize', run)
  timer = setTimeout(run, limitMs)
  try {
    channel().postMessage({ kind: 'fresh-frame' })
  } catch {
    run()
  }
}

// For tests: forget all state.
export function resetBridgeForTests() {
  pending.clear()
  listeners.clear()
  nextId = 1
  wholeReported = false
  waiting = []
  next = 0
}
