// A stand-in for the native side in page tests: answers the bridge's posts by command name.
//
//   const native = installFakeNative({ get_zones: () => [zone], save_zones: ({ zones }) => null })
//   native.emit('theme-changed', theme)      // an event from the native side
//   native.calls('save_zones')               // the argument objects sent, in order
//
// A handler gets the parsed arguments and the fake, and answers with a value, a promise (answered
// when it settles) or by throwing (the page sees the thrown value as the error text). Requests are
// held to the command table the build wrote (commandTable.js): a command it does not have, a
// framework operation that is not granted, a missing required key or a key the command does not
// take is refused with the native side's own text before any handler runs, and fails the test
// after it (`native.refused` lists them; a test that means to send one empties it). Handlers can
// only be given for the table's commands and operations. A command without a handler fails with
// "no answer for NAME in this test"; framework operations ("window.hide", "event.listen") answer
// null unless a handler is given. `native.hold(cmd)` keeps the next answers of `cmd` back until
// `release()` is called, for ordering tests.
import { afterEach } from 'vitest'
import { receive, resetBridgeForTests } from '../../bridge/core.js'
import { errorText } from '../../bridge/errors.js'
import { loadCommandSurface, refusalOf } from './commandTable.js'

let current = null

afterEach(() => {
  const refused = current?.refused.splice(0) ?? []
  if (refused.length) throw new Error(`the page sent requests the native side refuses:\n${refused.join('\n')}`)
})

// A handler for a name the native side does not serve would answer what the program never does.
function checkHandled(cmd) {
  const surface = loadCommandSurface()
  if (!surface.commands.has(cmd) && !surface.operations.has(cmd)) {
    throw new Error(`the fake native side cannot answer "${cmd}": ${refusalOf(cmd, {}, surface)}`)
  }
}

// The build's help contacts, as the native side hands them to every page (window.__HARBIX__).
const BUILD_HELP = { helpQq: '800123456', helpEmail: 'support@harbix.app' }

export function installFakeNative(handlers = {}, { label = 'main', serviceBaseUrl = 'http://127.0.0.1:1' } = {}) {
  resetBridgeForTests()
  Object.keys(handlers).forEach(checkHandled)
  const posted = []
  const held = new Map()
  const native = {
    handlers: { ...handlers },
    posted,
    refused: [],
    label,
    // Argument objects of every invoke of `cmd`, in order.
    calls(cmd) {
      return posted.filter((m) => m.kind === 'invoke' && m.cmd === cmd).map(argumentsOf)
    },
    commands() {
      return posted.filter((m) => m.kind === 'invoke' && !m.cmd.includes('.')).map((m) => m.cmd)
    },
    on(cmd, handler) {
      checkHandled(cmd)
      native.handlers[cmd] = handler
    },
    emit(event, payload = null) {
      receive(JSON.stringify({ kind: 'event', event, payload }))
    },
    // Holds the answers of `cmd` until the returned function is called.
    hold(cmd) {
      const queue = []
      held.set(cmd, queue)
      return () => {
        held.delete(cmd)
        for (const send of queue.splice(0)) send()
      }
    },
    setLabel(value) {
      native.label = value
      window.__HARBIX__ = { label: value, serviceBaseUrl, ...BUILD_HELP }
    },
  }

  // A request's arguments as the native side reads them: the parsed text, or the bytes (which
  // travel as Base64 text).
  function argumentsOf(message) {
    if (message.args) return JSON.parse(message.args)
    if (typeof message.bytes === 'string') return Uint8Array.from(atob(message.bytes), (c) => c.charCodeAt(0))
    return message.bytes
  }

  const answer = (id, ok, value) => receive(JSON.stringify({ kind: 'answer', id, ok, value: value ?? null }))

  function handle(message) {
    const { id, cmd } = message
    const args = argumentsOf(message)
    const handler = native.handlers[cmd]
    const refusal = refusalOf(cmd, args)
    let result
    if (refusal) {
      native.refused.push(`${cmd} ${message.args ?? '(bytes)'}: ${refusal}`)
      result = Promise.reject(refusal)
    } else if (!handler) {
      result = cmd.includes('.') ? Promise.resolve(null) : Promise.reject(`no answer for ${cmd} in this test`)
    } else {
      try {
        result = Promise.resolve(handler(args, native))
      } catch (e) {
        result = Promise.reject(e)
      }
    }
    result.then(
      (value) => deliver(cmd, () => answer(id, true, value)),
      (e) => deliver(cmd, () => answer(id, false, errorText(e))),
    )
  }
  function deliver(cmd, send) {
    const queue = held.get(cmd)
    if (queue) queue.push(send)
    else send()
  }

  window.webkit = {
    messageHandlers: {
      harbix: {
        postMessage(message) {
          posted.push(message)
          if (message.kind === 'invoke') handle(message)
        },
      },
    },
  }
  native.setLabel(label)
  current = native
  return native
}

// Lets every pending answer and what it sets off run (microtasks only, so fake timers stay put).
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}
