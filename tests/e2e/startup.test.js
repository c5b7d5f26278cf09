// What a start restores and starts once the windows exist: the stored watch tasks, the stored
// panel size, launch at login and the two delayed service requests; and a quit that does not wait
// for a request still in flight.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { clickMenu as clickItem, menuItem as itemLabelled, trayItem, trayMenu } from './dbus.js'
import { App, mainWindow, offline, recordingService, scaled, startBare, waitFor, work, xdotool } from './harness.js'

const menuItem = (pid, label) => itemLabelled(trayItem(pid), trayMenu, label)
const clickMenu = (pid, label) => clickItem(trayItem(pid), trayMenu, label)

describe('a start restores the stored state', () => {
  const home = path.join(work, 'startup-home')
  const folder = (name) => path.join(home, name)
  const autostartEntry = path.join(home, '.config/autostart/Harbix.desktop')
  const contacts = { qq: '555000', email: 'help@example.test', website: 'https://help.example.test' }
  const service = recordingService((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' })
    res.end(req.url === '/api/v1/help' ? JSON.stringify(contacts) : '{}')
  })
  let app
  let started

  before(async () => {
    for (const f of ['watch-on', 'watch-off', 'watch-gone', 'target']) fs.mkdirSync(folder(f), { recursive: true })
    const task = (id, enabled) => ['upsert_watch_task', { task: { id, watch_path: folder(id), target_root: folder('target'), enabled, keep_original: false, classify_strategy: 'flat' } }]
    offline(
      home,
      ['save_settings', { settings: { notify_on_success: false, auto_update: false, auto_launch: false, telemetry_enabled: true } }],
      task('watch-gone', true),
      task('watch-on', true),
      task('watch-off', false),
      ['save_main_window_size', { width: 400.4, height: 600.6 }],
    )
    fs.rmSync(folder('watch-gone'), { recursive: true })
    // An entry left from when launch at login was on.
    fs.mkdirSync(path.dirname(autostartEntry), { recursive: true })
    fs.writeFileSync(autostartEntry, '[Desktop Entry]\nType=Application\nName=Harbix\nExec=/bin/true\n')
    const base = await service.listening
    app = new App(home, { HARBIX_SERVICE_URL: base, NO_PROXY: '127.0.0.1', HARBIX_LOG: 'warn' })
    await app.start()
    started = app.startedAt()
  })
  after(async () => {
    await app.stop()
    service.server.close()
  })

  it('restarts the enabled watch tasks and no disabled one', async () => {
    fs.writeFileSync(path.join(folder('watch-on'), 'report.pdf'), 'on')
    fs.writeFileSync(path.join(folder('watch-off'), 'notes.pdf'), 'off')
    await waitFor('the file filed by the enabled task', () => fs.existsSync(path.join(folder('target'), 'report.pdf')))
    assert.ok(!fs.existsSync(path.join(folder('watch-on'), 'report.pdf')))
    // The enabled task has had the file for as long as the disabled one would have needed.
    await new Promise((r) => setTimeout(r, 1500))
    assert.ok(fs.existsSync(path.join(folder('watch-off'), 'notes.pdf')), 'the disabled task left its file alone')
    assert.ok(!fs.existsSync(path.join(folder('target'), 'notes.pdf')))
  })

  it('warns of a task whose folder is gone and keeps it enabled', async () => {
    const stderr = app.stderr()
    assert.ok(stderr.includes(`[watcher] 恢复任务失败 watch-gone: 监听目录不存在: ${folder('watch-gone')}`), stderr)
    const tasks = await app.run('main', `return await h.invoke('get_watch_tasks', {})`)
    assert.deepEqual(
      tasks.value.map((t) => [t.id, t.enabled]),
      [['watch-gone', true], ['watch-on', true], ['watch-off', false]],
    )
  })

  it('gives the panel the stored size, rounded', async () => {
    const main = await mainWindow()
    assert.deepEqual([main.width, main.height], [400, 601])
  })

  it('switches launch at login off and leaves both autolaunch marks clear', async () => {
    await waitFor('the autostart entry removed', () => !fs.existsSync(autostartEntry))
    const pid = xdotool('getwindowpid', (await mainWindow()).id)
    assert.match(menuItem(pid, '开机自动启动').props, /'toggle-state': <0>/)
  })

  it('asks for the help contacts after 4 s, then sends the usage report after 5 s', async () => {
    // The page's own update check goes to the same service; only these two are the start's.
    const ours = () => service.requests.filter((r) => r.url === '/api/v1/help' || r.url === '/api/telemetry')
    await waitFor('both requests', () => ours().length >= 2, 20000)
    const [help, report] = ours()
    assert.equal(help.url, '/api/v1/help')
    assert.equal(report.url, '/api/telemetry')
    assert.ok(help.at - started >= 4000, `help after ${help.at - started} ms`)
    assert.ok(report.at - started >= 5000, `report after ${report.at - started} ms`)
    await waitFor('the contacts stored', async () => {
      const s = await app.run('main', `return await h.invoke('get_settings', {})`)
      return s.value.help_qq === contacts.qq && s.value.help_website === contacts.website
    })
  })
})

describe('a stored size the panel cannot take', () => {
  const cases = [
    { name: 'not positive or not finite: the configured size', stored: [1e300, -5], expected: [300, 500] },
    { name: 'beyond the limits: held to them', stored: [100, 2000], expected: [260, 900] },
  ]
  for (const [i, c] of cases.entries()) {
    it(c.name, async () => {
      const home = path.join(work, `size-home-${i}`)
      offline(home, ['save_main_window_size', { width: c.stored[0], height: c.stored[1] }])
      const run = await startBare(home, { HARBIX_SERVICE_URL: 'http://127.0.0.1:9' })
      try {
        assert.deepEqual([run.main.width, run.main.height], c.expected)
      } finally {
        clickMenu(run.proc.pid, '退出')
      }
      try {
        const end = await run.exited
        assert.equal(end.code, 0, run.stderr())
      } finally {
        await run.stop()
      }
    })
  }
})

describe('quitting while the help request hangs', () => {
  // Takes every request and never answers it.
  const service = recordingService(() => {})
  after(() => service.server.close())

  it('ends the program at once with code 0', async () => {
    const base = await service.listening
    const run = await startBare(path.join(work, 'hang-home'), { HARBIX_SERVICE_URL: base, NO_PROXY: '127.0.0.1' })
    await waitFor('the help request', () => service.requests.some((r) => r.url === '/api/v1/help'), 20000)
    const asked = Date.now()
    clickMenu(run.proc.pid, '退出')
    try {
      const end = await run.exited
      assert.equal(end.code, 0, run.stderr())
      // The request would take up to 30 s to give up by itself.
      const limit = Math.min(scaled(10000), 25000)
      assert.ok(end.at - asked < limit, `ended ${end.at - asked} ms after the quit`)
    } finally {
      service.server.closeAllConnections()
      await run.stop()
    }
  })
})
