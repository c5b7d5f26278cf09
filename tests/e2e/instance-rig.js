// Helpers of the data-folder tests (instance*.test.js): programs started on their own at any
// executable path, later starts, the tray items on the bus, the settings files as bytes, and
// another local user made for the set-up.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import readline from 'node:readline'
import { clickMenu as clickItem, gdbus, menuItems, trayItem, trayMenu } from './dbus.js'
import { homeEnv, visibleWindows, waitFor, xdotool } from './harness.js'
import { environOf, fileEntry } from './processes.js'

export const clickMenu = (pid, label) => clickItem(trayItem(pid), trayMenu, label)
export const dataDir = (home) => path.join(home, '.local/share/harbix')
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
// No run reaches a service.
export const env = { HARBIX_SERVICE_URL: 'http://127.0.0.1:9', NO_PROXY: '127.0.0.1' }

// The main panel of the program with process id `pid`: {id, x, y, width, height}, or null.
export function windowGeometry(pid) {
  let ids = []
  try {
    ids = xdotool('search', '--all', '--onlyvisible', '--pid', pid, '--classname', 'harbix').split('\n').filter(Boolean)
  } catch {
    return null // nothing matches yet
  }
  for (const id of ids) {
    try {
      if (xdotool('getwindowname', id) !== 'Harbix') continue
      const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')))
      if (+g.WIDTH > 1) return { id, x: +g.X, y: +g.Y, width: +g.WIDTH, height: +g.HEIGHT }
    } catch {} // gone meanwhile
  }
  return null
}
export const windowOf = (pid) => waitFor(`the panel of ${pid}`, () => windowGeometry(pid))

// Every program these helpers started; endAll() kills those still running (a failed test's).
const running = new Set()
export function endAll() {
  for (const proc of running) proc.kill('SIGKILL')
}

// The program at `binary` (the built one by default) started on its own on `home`, once its
// tray item is on the bus and its panel on screen: {proc, exited, main, stderr()}.
export async function startAt(home, binary = process.env.HARBIX_E2E_BIN) {
  fs.mkdirSync(home, { recursive: true })
  const proc = spawn(binary, [], { env: { ...homeEnv(home), ...env }, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  proc.stderr.on('data', (d) => (stderr += d))
  running.add(proc)
  const exited = new Promise((r) =>
    proc.on('exit', (code, signal) => {
      running.delete(proc)
      r({ code, signal, at: Date.now() })
    }),
  )
  await waitFor('the tray item on the bus', () => menuItems(trayItem(proc.pid), trayMenu), 30000)
  const main = await windowOf(proc.pid)
  return { proc, exited, main, stderr: () => stderr }
}

// A later start on `home`: {code, stderr, took} once it has ended.
export function laterStart(home) {
  const started = Date.now()
  const proc = spawn(process.env.HARBIX_E2E_BIN, [], { env: { ...homeEnv(home), ...env }, stdio: ['ignore', 'ignore', 'pipe'] })
  running.add(proc)
  let stderr = ''
  proc.stderr.on('data', (d) => (stderr += d))
  return new Promise((r) =>
    proc.on('exit', (code) => {
      running.delete(proc)
      r({ code, stderr, took: Date.now() - started })
    }),
  )
}

// Quits from the tray and expects code 0.
export async function quit(run) {
  clickMenu(run.proc.pid, '退出')
  const end = await run.exited
  assert.equal(end.code, 0, run.stderr())
}

// The tray items on the session bus, by the process ids in their names.
export function trayPids() {
  const names = gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames')
  return [...names.matchAll(/org\.kde\.StatusNotifierItem-(\d+)-1/g)].map((m) => Number(m[1]))
}

// The visible windows of the program with the process that shows each, and whether this test
// file started it: tells a program of this case from one left over.
export function windowsWithOwners() {
  return visibleWindows().map((w) => {
    let pid = null
    let owner = 'unknown'
    try {
      pid = Number(xdotool('getwindowpid', w.id))
      owner = environOf(pid).includes(fileEntry) ? 'this file' : 'another file'
    } catch {}
    return { ...w, pid, owner }
  })
}

// The settings file and its backups in the data folder of `home`, as bytes.
export function storedSettings(home) {
  const folder = dataDir(home)
  if (!fs.existsSync(folder)) return {}
  const files = fs.readdirSync(folder).filter((f) => f.startsWith('config.json'))
  return Object.fromEntries(files.map((f) => [f, fs.readFileSync(path.join(folder, f)).toString('base64')]))
}

// Another local user: {uid, gid}, made when missing; removeOtherUser takes it away again.
const otherUser = 'harbix-e2e-other'
export function makeOtherUser() {
  try {
    execFileSync('id', ['-u', otherUser], { stdio: 'ignore' })
  } catch {
    execFileSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', otherUser])
  }
  return {
    uid: Number(execFileSync('id', ['-u', otherUser], { encoding: 'utf8' })),
    gid: Number(execFileSync('id', ['-g', otherUser], { encoding: 'utf8' })),
  }
}
export function removeOtherUser() {
  try {
    execFileSync('userdel', [otherUser], { stdio: 'ignore' })
  } catch {}
}

// The single-instance name of earlier builds: an abstract socket that anyone could compute.
export function oldAbstractName(folder, uid) {
  let h = 0xcbf29ce484222325n
  for (const b of Buffer.from(folder)) h = ((h ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn
  return `harbix-${uid}-${h.toString(16).padStart(16, '0')}`
}

// A process of user `other` that binds the abstract name and, at each plant(), puts a socket that
// answers every request with "ok" at `socketPath`, in place of whatever lies there.
export function squatter(other, abstractName, socketPath) {
  const script = `
import os, select, socket, sys
held = []
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind('\\0' + sys.argv[1]); s.listen(8); held.append(s)
print('ready', flush=True)
while True:
    ready, _, _ = select.select([sys.stdin] + held, [], [])
    for r in ready:
        if r is sys.stdin:
            if sys.stdin.readline().strip() != 'plant': sys.exit(0)
            try: os.unlink(sys.argv[2])
            except FileNotFoundError: pass
            p = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            p.bind(sys.argv[2]); os.chmod(sys.argv[2], 0o666); p.listen(8); held.append(p)
            print('planted', flush=True)
        else:
            c, _ = r.accept()
            c.settimeout(1)
            try: c.recv(16)
            except OSError: pass
            c.sendall(b'ok\\n'); c.close()
`
  const proc = spawn('setpriv', [`--reuid=${other.uid}`, `--regid=${other.gid}`, '--clear-groups', '/usr/bin/python3', '-c', script, abstractName, socketPath], {
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const lines = []
  readline.createInterface({ input: proc.stdout }).on('line', (l) => lines.push(l))
  let planted = 0
  return {
    ready: () => waitFor('the squatter', () => lines.includes('ready')),
    async plant() {
      proc.stdin.write('plant\n')
      planted += 1
      await waitFor('the planted socket', () => lines.filter((l) => l === 'planted').length === planted)
    },
    stop: () => proc.kill('SIGKILL'),
  }
}
