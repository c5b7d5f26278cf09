// The native side's command surface as the build wrote it (`harbix-invoke --dump-commands`): the
// commands with their keys and events, the events other native parts raise, the granted framework
// operations and the dispatcher's refusal texts, from the file HARBIX_COMMAND_TABLE names.
import { existsSync, readFileSync } from 'node:fs'

// Both set by vite.config.js.
export const WEB_DIR = process.env.HARBIX_WEB_DIR

let cached = null

export function loadCommandSurface() {
  if (cached) return cached
  const path = process.env.HARBIX_COMMAND_TABLE
  if (!path || !existsSync(path)) {
    throw new Error(
      `The command table ${path} is missing. Build the program first (cmake --build --preset dev ` +
        'writes it), or set HARBIX_COMMAND_TABLE to the output of harbix-invoke --dump-commands.',
    )
  }
  const raw = JSON.parse(readFileSync(path, 'utf8'))
  const commands = new Map(raw.commands.map((c) => [c.name, c]))
  const emitted = new Set([...raw.commands.flatMap((c) => c.events), ...raw.events.map((e) => e.name)])
  cached = { raw, commands, emitted, operations: new Set(raw.operations), texts: raw.texts }
  return cached
}

// A refusal text: each "{}" of the dispatcher's `pattern` filled with the next value.
export function fill(pattern, ...values) {
  let i = 0
  return pattern.replace(/\{\}/g, () => String(values[i++]))
}

// What the native side answers `cmd` with `args` (the parsed object, or the bytes) before any body
// runs, or null when it would reach the body. The dispatcher passes over members no argument reads;
// here they are refused too, so that a page or a test sending a key by a wrong name fails.
export function refusalOf(cmd, args, surface = loadCommandSurface()) {
  const { texts } = surface
  if (cmd.includes('.')) return surface.operations.has(cmd) ? null : fill(texts.not_allowed, cmd)
  const command = surface.commands.get(cmd)
  if (!command) return fill(texts.unknown_command, cmd)
  const invalid = (key, inner) => fill(texts.invalid_args, key, cmd, inner)
  if (args instanceof Uint8Array) {
    return command.args.length ? invalid(command.args[0].key, fill(texts.bytes_payload, cmd, command.args[0].key)) : null
  }
  const object = args !== null && typeof args === 'object' && !Array.isArray(args) ? args : {}
  for (const arg of command.args) {
    if (!arg.optional && !Object.hasOwn(object, arg.key)) return invalid(arg.key, fill(texts.missing_key, cmd, arg.key))
  }
  const taken = new Set(command.args.map((a) => a.key))
  const extra = Object.keys(object).find((key) => !taken.has(key))
  return extra === undefined ? null : invalid(extra, `command ${cmd} takes no key ${extra}`)
}
