// The rig's private session bus from the tests: gdbus calls, menus exported with dbusmenu, and
// the stand-ins of bus_standin.py for the desktop's tray and global-menu services.
import { execFileSync, spawn } from 'node:child_process'
import assert from 'node:assert/strict'
import path from 'node:path'
import readline from 'node:readline'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))

export function gdbus(dest, objectPath, method, ...args) {
  return execFileSync('gdbus', ['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, '--', ...args.map(String)], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'], // a name not on the bus yet is polled for: keep it quiet
  })
}

// Every item below the menu's root, depth first: [{id, props}], props as GVariant text.
export function menuItems(dest, objectPath) {
  const text = gdbus(dest, objectPath, 'com.canonical.dbusmenu.GetLayout', 0, -1, '[]')
  return [...text.matchAll(/<\((\d+), (?:@a\{sv\} )?\{([^}]*)\}/g)].map((m) => ({ id: Number(m[1]), props: m[2] }))
}

export const labelOf = (item) => item.props.match(/'label': <'([^']*)'>/)?.[1] ?? null

export function menuItem(dest, objectPath, label) {
  const items = menuItems(dest, objectPath)
  const item = items.find((i) => labelOf(i) === label)
  assert.ok(item, `no item ${label} in ${JSON.stringify(items)}`)
  return item
}

export function clickMenu(dest, objectPath, label) {
  gdbus(dest, objectPath, 'com.canonical.dbusmenu.Event', menuItem(dest, objectPath, label).id, 'clicked', '<0>', 0)
}

// The tray item of the program with process id `pid`, and its menu's object path.
export const trayItem = (pid) => `org.kde.StatusNotifierItem-${pid}-1`
export const trayMenu = '/MenuBar'

// A stand-in ('watcher' or 'registrar') with the lines it printed so far.
export function startStandin(kind) {
  const proc = spawn('/usr/bin/python3', [path.join(here, 'bus_standin.py'), kind], { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = []
  readline.createInterface({ input: proc.stdout }).on('line', (l) => lines.push(l))
  return { proc, lines }
}

export async function stopStandin(standin) {
  if (standin.proc.exitCode !== null) return
  const gone = new Promise((r) => standin.proc.on('exit', r))
  standin.proc.kill()
  await gone
}
