// Starts WebKitWebDriver, opens a session on the real program and offers small helpers.
import { spawn, execFileSync } from 'node:child_process'
import fs from 'node:fs'
import { createServer } from 'node:http'
import net from 'node:net'
import path from 'node:path'
import readline from 'node:readline'
import { fileURLToPath } from 'node:url'
import webdriver from 'selenium-webdriver/lib/webdriver.js'
import http from 'selenium-webdriver/http/index.js'
import { menuItems, trayItem, trayMenu } from './dbus.js'
import { scaled, slowdown } from './limits.js'
import { endProcessesWith, newTag } from './processes.js'

export { after, afterEach, before, beforeEach, describe, it, scaled, slowdown, test } from './limits.js'

const here = path.dirname(fileURLToPath(import.meta.url))
export const work = process.env.HARBIX_E2E_WORK
export const dragSourceBinary = process.env.HARBIX_E2E_DRAG_SOURCE

// Polls `probe` until it answers something truthy; fails after `ms` (on a quiet machine: the
// limit grows with the machine's slowdown).
export async function waitFor(what, probe, ms = 15000) {
  const deadline = Date.now() + scaled(ms)
  let last
  for (;;) {
    try {
      last = await probe()
      if (last) return last
    } catch (e) {
      last = e
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
    server.on('error', reject)
  })
}

// A window draws its page whole again a moment after the page last repainted (before that, a
// repainted region shows over the frame before it): a shot waits this long first.
const kFreshFrameMs = 800

// Saves what the screen shows into build/e2e-screens/NAME.png: the whole screen, or the given
// window's rectangle ({x, y, width, height}) when one is named.
export const screensDir = path.join(here, '../../build/e2e-screens')
export function screenshot(name, win) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, scaled(kFreshFrameMs))
  fs.mkdirSync(screensDir, { recursive: true })
  const file = path.join(screensDir, `${name}.png`)
  const crop = win ? ['-crop', `${win.width}x${win.height}+${win.x}+${win.y}`, '+repage'] : []
  execFileSync('import', ['-window', 'root', ...crop, file])
  return file
}

export function xdotool(...args) {
  return execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim()
}

// Answers the GTK folder chooser titled `title` with `folder`: the sidebar's Home, Ctrl+L, the
// path typed, Alt+O (a typed path with Return does not accept).
export async function pickFolder(title, folder) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, scaled(ms)))
  const dialog = await waitFor(`the folder picker "${title}"`, () => visibleWindows().find((w) => w.title === title))
  await waitFor(`the folder picker "${title}" focused`, () => activeWindow() === dialog.id)
  // The keys below are paced: GTK reads each as the dialog's state after the one before.
  await sleep(300)
  xdotool('mousemove', '--window', dialog.id, 60, 50, 'click', '1')
  await sleep(300)
  xdotool('key', '--window', dialog.id, 'ctrl+l')
  await sleep(300)
  xdotool('type', '--delay', '15', folder)
  // On a loaded machine the first Alt+O is now and then lost (the dialog stayed up for minutes):
  // while the dialog stays it goes again, sent to the dialog itself whatever has the focus, and
  // the screen is kept if the dialog never goes.
  const closed = () => !visibleWindows().some((w) => w.title === title)
  for (let attempt = 1; ; attempt++) {
    await sleep(300)
    if (attempt === 1) xdotool('key', 'alt+o')
    else xdotool('key', '--window', dialog.id, 'alt+o')
    try {
      await waitFor(`the folder picker "${title}" closed`, closed, 5000)
      return
    } catch (e) {
      if (attempt === 3) {
        screenshot(`stuck-folder-picker-${Date.now()}`)
        throw e
      }
    }
  }
}

// The window that has the focus ('' when none).
function activeWindow() {
  try {
    return xdotool('getactivewindow')
  } catch {
    return ''
  }
}

export function xprop(id, property) {
  return execFileSync('xprop', ['-id', String(id), property], { encoding: 'utf8' }).trim()
}

// The program's mapped toplevel windows: {id, title, x, y, width, height}.
export function visibleWindows() {
  let ids = []
  try {
    ids = xdotool('search', '--onlyvisible', '--classname', 'harbix').split('\n').filter(Boolean)
  } catch {
    return [] // xdotool fails when nothing matches, or when a window vanishes meanwhile
  }
  const windows = []
  for (const id of ids) {
    try {
      const shell = xdotool('getwindowgeometry', '--shell', id)
      const g = Object.fromEntries(shell.split('\n').map((l) => l.split('=')))
      const title = xdotool('getwindowname', id)
      // GTK keeps a mapped 1 x 1 helper window off screen for drag and drop.
      if (+g.WIDTH > 1) windows.push({ id, title, x: +g.X, y: +g.Y, width: +g.WIDTH, height: +g.HEIGHT })
    } catch {} // gone meanwhile
  }
  return windows
}

// The window manager's type of window `id` ("dialog", "tooltip", "normal", ...; "" if unset).
export function windowType(id) {
  try {
    return /_NET_WM_WINDOW_TYPE_(\w+)/.exec(xprop(id, '_NET_WM_WINDOW_TYPE'))?.[1].toLowerCase() ?? ''
  } catch {
    return '' // gone meanwhile
  }
}

// A real click at the screen point (x, y). A tooltip left from where the pointer rested before
// (GTK shows it below the pointer) can lie over the point and would take the click: the click
// waits until none covers the point.
export async function clickAtPoint(x, y) {
  xdotool('mousemove', x, y)
  const covers = (w) => x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height
  await waitFor(`no tooltip over ${x},${y}`, () => !visibleWindows().some((w) => covers(w) && windowType(w.id) === 'tooltip'))
  xdotool('click', '1')
}

// A native dialog of the program on screen, once it is there and has the focus. Never a tooltip:
// the pointer resting on the control that opened the dialog shows its tooltip, a window of its own.
export async function dialogWindow(what = 'the dialog') {
  const dialog = await waitFor(what, () => visibleWindows().find((w) => windowType(w.id) === 'dialog'))
  await waitFor(`${what} focused`, () => {
    if (activeWindow() === dialog.id) return true
    xdotool('windowactivate', dialog.id)
    return false
  })
  return dialog
}

// Waits until no transition or finite animation runs in the page the driver is on (endless ones
// aside) and nothing scrolls between two frames, so that what it shows has settled. A hidden
// window draws no frames: a timer stands in for them there.
export function pageSettled(driver, what = 'the page') {
  return waitFor(`${what} at rest`, () =>
    driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1]
      const frame = () => new Promise((r) => { requestAnimationFrame(r); setTimeout(r, 100) })
      const scrolls = () => JSON.stringify([...document.querySelectorAll('*')].filter((e) => e.scrollTop || e.scrollLeft).map((e) => [e.scrollTop, e.scrollLeft]).concat([[scrollX, scrollY]]))
      const running = () => document.getAnimations().some((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations !== Infinity)
      ;(async () => {
        const before = scrolls()
        await frame()
        await frame()
        return !running() && scrolls() === before
      })().then(done, () => done(false))`),
  )
}

// The main panel's window, whatever else shows (a tooltip is a window of its own).
export const panelWindow = () => waitFor('the main panel on screen', () => visibleWindows().find((w) => w.title === 'Harbix'))

// Saves the main panel's window with the pointer over the card's head, so that the card is drawn
// at full opacity, once its transitions have settled.
export async function panelShot(name, app) {
  const win = await panelWindow()
  xdotool('mousemove', win.x + Math.round(win.width / 2), win.y + 24)
  await app.settled('main')
  screenshot(name, win)
}

// A drag of `files` from the test drag source, started and moved over `to` (screen pixels); the
// button stays down until `release`. Each step waits for the source to report it: a slow machine
// would otherwise release the button before the drag began or before the target accepted it,
// and GTK then drops nothing.
export async function startDrag(files, to) {
  const source = spawn(dragSourceBinary, files, { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = []
  readline.createInterface({ input: source.stdout }).on('line', (l) => lines.push(l))
  const answer = () => lines.filter((l) => l === 'accepted' || l === 'refused').at(-1)
  try {
    await waitFor('the drag source', () => lines.find((l) => l.startsWith('ready')))
    // Where the window manager really put it.
    const win = await waitFor('the drag source on screen', () => {
      const id = xdotool('search', '--onlyvisible', '--name', '^harbix-drag-source$').split('\n')[0]
      const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')))
      return { id, x: +g.X, y: +g.Y, width: +g.WIDTH, height: +g.HEIGHT }
    })
    const from = [win.x + Math.floor(win.width / 2), win.y + Math.floor(win.height / 2)]
    xdotool('mousemove', '--sync', ...from)
    // Past GTK's drag threshold (8 px) in small steps.
    xdotool('mousedown', '1', 'mousemove', from[0] + 4, from[1] + 4, 'mousemove', from[0] + 10, from[1] + 10, 'mousemove', from[0] + 16, from[1] + 16)
    await waitFor('the drag begun', () => lines.includes('drag-begin'))
    // The pause at the end lets the target take the last position in before anything follows.
    xdotool(...pointerPath(from, to), 'sleep', (0.2 * slowdown).toFixed(2))
    await waitFor('the target accepting the drag', () => answer() === 'accepted')
  } catch (e) {
    xdotool('mouseup', '1')
    source.kill()
    throw e
  }
  let at = to
  return {
    lines,
    moveTo(next) {
      xdotool(...pointerPath(at, next), 'sleep', (0.2 * slowdown).toFixed(2))
      at = next
    },
    async release() {
      await waitFor('the target accepting the drop', () => answer() === 'accepted').catch(() => {})
      xdotool('mouseup', '1')
      await waitFor('the end of the drag', () => lines.includes('drag-end'))
      source.kill()
    },
  }
}
function pointerPath(from, to, steps = 10) {
  const out = []
  for (let i = 1; i <= steps; i++) {
    out.push('mousemove', Math.round(from[0] + ((to[0] - from[0]) * i) / steps), Math.round(from[1] + ((to[1] - from[1]) * i) / steps), 'sleep', '0.04')
  }
  return out
}

// A service on 127.0.0.1 that records every request ({method, url, headers, body, at}) and lets
// `answer(req, res)` reply; `listening` gives its address.
export function recordingService(answer) {
  const requests = []
  const server = createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body, at: Date.now() })
      answer(req, res)
    })
  })
  const listening = new Promise((r) => server.listen(0, '127.0.0.1', r)).then(() => `http://127.0.0.1:${server.address().port}`)
  return { server, requests, listening }
}
// Answers every request with the JSON text `body`.
export const answerJson = (body) => (req, res) => {
  res.writeHead(200, { 'content-type': 'application/json' })
  res.end(body)
}

// The one visible window of the program (the main panel), once it is there.
export function mainWindow() {
  let seen = []
  return waitFor('the main window on screen', () => {
    seen = visibleWindows()
    return seen.length === 1 ? seen[0] : false
  }).catch((e) => {
    throw new Error(`${e.message}; visible: ${JSON.stringify(seen)}`)
  })
}

// The environment of a program whose home (and with it the data folder) is `home`.
export function homeEnv(home) {
  ownDisplay()
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  }
}

// The run's X server must still be there: once it is gone its display number may be given to
// another run's server, and a program started on it would open its windows among that run's.
export function ownDisplay() {
  const pid = Number(process.env.HARBIX_E2E_XVFB_PID)
  if (!pid) return
  try {
    process.kill(pid, 0)
  } catch {
    throw new Error(`the run's X server (pid ${pid}, display ${process.env.DISPLAY}) is gone`)
  }
}

// A work folder of its own for each program a test starts: its exit code, start time and standard
// error never mix with another's.
function programWork() {
  return fs.mkdtempSync(path.join(work, 'program-'))
}

// The program started on its own (no driver), once its tray item is on the bus and its panel on
// screen: {proc, exited (a promise of {code, signal, at}), main, stderr(), stop()}. `stop` ends it
// and all it started.
export async function startBare(home, env = {}) {
  fs.mkdirSync(home, { recursive: true })
  const [tagName, tagValue, tag] = newTag()
  const proc = spawn(process.env.HARBIX_E2E_BIN, [], {
    env: { ...homeEnv(home), ...env, [tagName]: tagValue },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  })
  let stderr = ''
  proc.stderr.on('data', (d) => (stderr += d))
  const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal, at: Date.now() })))
  const stop = () => endProcessesWith(tag)
  try {
    await waitFor('the tray item on the bus', () => menuItems(trayItem(proc.pid), trayMenu))
    const main = await mainWindow()
    return { proc, exited, main, stderr: () => stderr, stop }
  } catch (e) {
    await stop()
    throw e
  }
}

// Ends the process group led by `pid`: asked to terminate, killed after `graceMs`.
async function endGroup(pid, graceMs) {
  const alive = () => {
    try {
      process.kill(-pid, 0)
      return true
    } catch {
      return false
    }
  }
  if (!alive()) return
  try {
    process.kill(-pid, 'SIGTERM')
  } catch {}
  const deadline = Date.now() + graceMs
  while (alive() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50))
  try {
    process.kill(-pid, 'SIGKILL')
  } catch {}
}

let lastApp = null

export class App {
  // `env`: variables added to the program's environment. Without a `home` the program gets one of
  // its own, new and empty.
  constructor(home, env = {}) {
    this.work = programWork()
    this.home = home ?? path.join(this.work, 'home')
    this.extraEnv = env
  }

  async start() {
    lastApp = this
    try {
      return await this.#start()
    } catch (e) {
      await this.quit()
      throw e
    }
  }

  async #start() {
    const home = this.home
    fs.rmSync(this.exitCodeFile, { force: true })
    fs.mkdirSync(home, { recursive: true })
    // No run reaches the built-in service: a test that needs one starts its own on 127.0.0.1.
    const closedService = { HARBIX_SERVICE_URL: 'http://127.0.0.1:9', NO_PROXY: '127.0.0.1' }
    const [tagName, tagValue, tag] = newTag()
    this.tag = tag
    const env = {
      ...closedService,
      ...homeEnv(home),
      HARBIX_AUTOMATION: '1',
      ...this.extraEnv,
      HARBIX_E2E_WORK: this.work, // where launch-harbix keeps the exit code, start time and stderr
      [tagName]: tagValue,
    }
    this.port = await freePort()
    // A group of its own: the driver, the launcher and the program end together.
    this.driverProcess = spawn('WebKitWebDriver', [`--port=${this.port}`], {
      env,
      stdio: ['ignore', 'inherit', 'inherit'],
      detached: true,
    })
    const url = `http://127.0.0.1:${this.port}`
    await waitFor('WebKitWebDriver', async () => (await fetch(`${url}/status`)).ok)
    const executor = new http.Executor(new http.HttpClient(url))
    this.driver = await withLimit(
      'the driver session',
      webdriver.WebDriver.createSession(executor, {
        'webkitgtk:browserOptions': { binary: path.join(here, 'launch-harbix'), args: [] },
      }),
      60000,
    )
    this.handles = {}
    await waitFor('three windows', async () => {
      const handles = await this.driver.getAllWindowHandles()
      if (handles.length < 3) return false
      for (const h of handles) {
        await this.driver.switchTo().window(h)
        // One script reads both: a hidden window's page may begin loading between two reads.
        const [label, ready] = await this.driver.executeScript(
          'return [window.__HARBIX__ ? window.__HARBIX__.label : null, !!(window.harbix && document.readyState === "complete")]',
        )
        if (!ready || !label) return false
        this.handles[label] = h
      }
      return Object.keys(this.handles).length === 3
    })
    return this
  }

  get exitCodeFile() {
    return path.join(this.work, 'exit-code')
  }

  // The program's exit code as text, null while it runs.
  exitCode() {
    const code = fs.existsSync(this.exitCodeFile) ? fs.readFileSync(this.exitCodeFile, 'utf8').trim() : ''
    // The launcher's shell makes the file before it writes the code into it.
    return code === '' ? null : code
  }

  // When the launcher started the program (ms since the epoch), and what it wrote to standard error.
  startedAt() {
    return Number(fs.readFileSync(path.join(this.work, 'started-ms'), 'utf8'))
  }
  stderr() {
    const file = path.join(this.work, 'stderr')
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : ''
  }

  async in(label) {
    await this.driver.switchTo().window(this.handles[label])
    return this.driver
  }

  // Runs `body` (the text of an async function body; `h` is the page's bridge) in a window and
  // answers {value} or {error} as the page saw them.
  async run(label, body, ...args) {
    const driver = await this.in(label)
    return driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const h = window.harbix;
       const args = Array.prototype.slice.call(arguments, 0, -1);
       (async (...args) => { ${body} })(...args).then(
         (value) => done({ value: value === undefined ? null : value }),
         (error) => done({ error, type: typeof error }));`,
      ...args,
    )
  }

  // What `body` answers in the window, as `run` runs it; what it throws fails the call.
  async value(label, body, ...args) {
    const r = await this.run(label, body, ...args)
    if ('error' in r) throw new Error(JSON.stringify(r))
    return r.value
  }

  // Waits until what the window's page shows has settled (see pageSettled).
  async settled(label) {
    await pageSettled(await this.in(label), label)
  }

  // Ends the program from its page, as its own quit does, and waits for its exit code.
  async exit() {
    await this.run('main', `const p = await h.process(); p.exit(0); return true`).catch(() => {})
    await waitFor('the exit code', () => this.exitCode() !== null)
  }

  // Ends the program from its page (after a page dialog the driver's end of session leaves it
  // running), then the session, which ends even when the program does not.
  async stop() {
    try {
      await this.exit()
    } finally {
      await this.quit()
    }
  }

  // Ends the session, then whatever is left of the driver, the launcher, the program and any
  // program it started anew.
  async quit() {
    try {
      // A session that saw a native dialog may never answer its end: do not wait for ever.
      if (this.driver) {
        const ended = await withLimit('the end of the driver session', this.driver.quit().then(() => true), 10000).catch(() => false)
        if (!ended) console.log('# the driver did not end its session in time')
      }
    } catch {}
    this.driver = null
    if (this.driverProcess) await endGroup(this.driverProcess.pid, scaled(3000))
    if (this.tag) await endProcessesWith(this.tag)
  }
}

// `promise`, or a failure once `ms` (on a quiet machine) have passed.
function withLimit(what, promise, ms) {
  let timer
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), scaled(ms))
  })
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer))
}

// Program commands run on a data folder without the program (before its start or after quit),
// through harbix-invoke; each answer must be a success. Answers the values in request order.
export const invokeTool = path.resolve(path.dirname(process.env.HARBIX_E2E_BIN ?? '.'), '../../tools/harbix-invoke/harbix-invoke')
export function offline(home, ...requests) {
  const out = execFileSync(invokeTool, {
    input: requests.map(([cmd, args = {}]) => JSON.stringify({ cmd, args })).join('\n') + '\n',
    env: homeEnv(home),
    encoding: 'utf8',
  })
  // Events the commands emit come on lines of their own.
  const answers = out.trim().split('\n').map((l) => JSON.parse(l)).filter((l) => 'ok' in l)
  for (const a of answers) if (!a.ok) throw new Error(JSON.stringify(a))
  return answers.map((a) => a.value)
}

// The exit code of the program started last, as text; null while it runs.
export function exitCode() {
  return lastApp ? lastApp.exitCode() : null
}
