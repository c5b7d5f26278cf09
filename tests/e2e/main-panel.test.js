// The main panel in the real program: seeded settings, real drops from the test drag source,
// real watch tasks and a local service that records the funnel events.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import {
  App,
  answerJson,
  invokeTool,
  mainWindow,
  offline,
  panelWindow,
  recordingService,
  screenshot,
  startDrag,
  visibleWindows,
  waitFor,
  work,
  xdotool,
} from './harness.js'

// The main window once its transitions have settled.
async function shot(name, app) {
  await app.settled('main')
  screenshot(name, await panelWindow())
}

let savedSize

// Funnel events reach the service only once the program has the command.
const { commands } = JSON.parse(execFileSync(invokeTool, ['--dump-commands'], { encoding: 'utf8' }))
const hasCommand = (name) => commands.some((c) => c.name === name)

const zone = (id, name, target, more = {}) => ({
  id, name, target_path: target, color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat', ...more,
})

const funnelEvents = (service, name) =>
  service.requests.filter((r) => r.url === '/api/events' && r.body.includes(`"${name}"`))

// The page's geometry of an element, in screen pixels of its window's client area.
async function centreOf(app, selector) {
  const d = await app.in('main')
  const r = await d.executeScript(
    `const e = document.querySelector(arguments[0]); if (!e) return null
     const b = e.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]`,
    selector,
  )
  assert.ok(r, `${selector} is on the page`)
  const w = await panelWindow()
  return [Math.round(w.x + r[0]), Math.round(w.y + r[1])]
}

async function dropOn(app, selector, files) {
  const drag = await startDrag(files, await centreOf(app, selector))
  await drag.release()
}

const text = async (app, selector) => {
  const d = await app.in('main')
  return d.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null', selector)
}
const present = async (app, selector) => (await text(app, selector)) !== null
const toastText = (app) => text(app, '.toast')

// Records every class the watch strip's dot takes, so a 300 ms flash is not missed.
async function watchDot(app) {
  await app.run(
    'main',
    `window.__dotClasses = []
     const strip = document.querySelector('.watch-strip')
     new MutationObserver(() => {
       const dot = document.querySelector('.strip-dot')
       if (dot) window.__dotClasses.push(dot.className)
     }).observe(strip, { subtree: true, attributes: true, childList: true })
     return true`,
  )
}

describe('first start on an empty data folder', () => {
  const app = new App(path.join(work, 'panel-first'))
  before(() => app.start())
  after(() => app.stop())

  it('shows the first-run wizard over the default zones', async () => {
    await waitFor('the wizard', () => present(app, '.wiz-wrap'))
    assert.match(await text(app, '.wiz-wrap'), /文件乱了？让它自己归位/)
    await shot('main-first-run-wizard', app)
    const d = await app.in('main')
    await d.executeScript(`document.querySelector('.wiz-later').click()`)
    await waitFor('the wizard closed', async () => !(await present(app, '.wiz-wrap')))
    assert.equal(await d.executeScript(`return localStorage.getItem('onboarding_completed')`), '1')
    // The default zones have no folder yet.
    assert.deepEqual(await d.executeScript(`return [...document.querySelectorAll('[data-zone-id]')].map((e) => e.textContent.includes('未设置路径'))`), [true, true])
    await shot('main-zones-without-folder', app)
  })
})

describe('the panel with seeded zones and a watch task', () => {
  const home = path.join(work, 'panel')
  const out = path.join(work, 'panel-out')
  const inbox = path.join(work, 'panel-inbox')
  const watched = path.join(work, 'panel-watched')
  const watchTarget = path.join(work, 'panel-watch-target')
  let service
  let app

  before(async () => {
    for (const d of [inbox, watched]) fs.mkdirSync(d, { recursive: true })
    offline(
      home,
      ['save_zones', { zones: [zone('zone-a', '工作 资料', path.join(out, 'a'), { color: 'green', icon: '💼' }), zone('zone-b', '图片', path.join(out, 'b'), { color: 'purple', icon: '🖼️' })] }],
      ['upsert_watch_task', { task: { id: 'watch-1', watch_path: watched, target_root: watchTarget, enabled: true, keep_original: false, classify_strategy: 'flat' } }],
    )
    service = recordingService(answerJson('{"ok":false}'))
    process.env.HARBIX_SERVICE_URL = await service.listening
    app = new App(home)
    await app.start()
  })
  after(async () => {
    await app.quit() // the last case ended it
    delete process.env.HARBIX_SERVICE_URL
    service.server.close()
  })

  it('lists the enabled zones and opens no wizard', async () => {
    await waitFor('two rows', async () => (await app.in('main')).executeScript(`return document.querySelectorAll('[data-zone-id]').length === 2`))
    assert.match(await text(app, '[data-zone-id="zone-a"]'), /工作 资料/)
    assert.match(await text(app, '[data-zone-id="zone-a"]'), /…\/panel-out\/a/)
    await new Promise((r) => setTimeout(r, 1200))
    assert.equal(await present(app, '.wiz-wrap'), false)
    assert.equal(await present(app, '.archive-pill'), false, 'no pill before the first filing')
    assert.match(await text(app, '.watch-strip'), /监听中/)
    await shot('main-zones', app)
  })

  it('lights only the row under a drag, then files the two dropped files into its zone', async () => {
    const files = [path.join(inbox, '报告 1.txt'), path.join(inbox, 'photo.png')]
    for (const f of files) fs.writeFileSync(f, `content of ${f}`)
    const drag = await startDrag(files, await centreOf(app, '[data-zone-id="zone-b"]'))
    try {
      const d = await app.in('main')
      const active = await waitFor('the row lit', async () => {
        const ids = await d.executeScript(`return [...document.querySelectorAll('.zone-active')].map((e) => e.dataset.zoneId)`)
        return ids.length ? ids : false
      })
      assert.deepEqual(active, ['zone-b'])
      await waitFor('the drop hint', async () => /松手归档/.test((await text(app, '.drag-handle')) ?? ''))
      // The card's glow is drawn under its content: strong at the edge, fading inwards.
      const glow = await waitFor('the glow drawn', async () => {
        const alphas = await d.executeScript(
          `const c = document.querySelector('.card-glow.card-glow-on'); if (!c || !c.width) return null
           const at = (x) => c.getContext('2d').getImageData(x, c.height >> 1, 1, 1).data[3]
           return [at(1), at(c.width >> 1)]`,
        )
        return alphas && alphas[0] > 0 ? alphas : false
      })
      assert.ok(glow[0] > glow[1], `the glow fades inwards (${glow})`)
      await shot('main-drag-over-zone', app)
      drag.moveTo(await centreOf(app, '[data-zone-id="zone-a"]'))
      await waitFor('the other row lit', async () =>
        (await d.executeScript(`return [...document.querySelectorAll('.zone-active')].map((e) => e.dataset.zoneId).join()`)) === 'zone-a',
      )
    } finally {
      await drag.release()
    }
    await waitFor('the success toast', async () => /已归档 2 个文件/.test((await toastText(app)) ?? ''))
    assert.match(await toastText(app), /工作 资料/)
    await shot('main-drop-success-toast', app)
    for (const f of files) {
      assert.ok(!fs.existsSync(f), `${f} left its folder`)
      assert.ok(fs.existsSync(path.join(out, 'a', path.basename(f))), `${f} is in the zone's folder`)
    }
    await waitFor('the pill', async () => (await text(app, '.archive-pill'))?.replace(/ /g, '') === '已归档2·省1分钟')
    // The drag is over: no row lit, no drag look left on the card or in the hint.
    const after = await app.run('main', `return [document.querySelectorAll('.zone-active').length, document.querySelector('.kivel-card').classList.contains('kivel-ready'), document.querySelector('.panel-hint').textContent.trim()]`)
    assert.deepEqual(after.value, [0, false, ''])
    assert.equal(await present(app, '.card-glow-on'), false, 'the glow is out')
    if (hasCommand('log_funnel_event')) {
      await waitFor('first_archive at the service', () => funnelEvents(service, 'first_archive').length === 1)
    }
  })

  it('a drop of a missing file shows the failure toast, and first_archive is not sent again', async () => {
    const ghost = path.join(inbox, 'gone.tmp')
    await dropOn(app, '[data-zone-id="zone-a"]', [ghost])
    await waitFor('the failure toast', async () => /部分文件失败/.test((await toastText(app)) ?? ''), 8000)
    assert.match(await toastText(app), /文件不存在（已等待 2s，可能是微信临时文件被清理）/)
    await shot('main-drop-failure-toast', app)
    const keep = path.join(inbox, 'second.txt')
    fs.writeFileSync(keep, 'x')
    await dropOn(app, '[data-zone-id="zone-b"]', [keep])
    await waitFor('the second filing', () => fs.existsSync(path.join(out, 'b', 'second.txt')))
    await waitFor('the pill', async () => (await text(app, '.archive-pill'))?.replace(/ /g, '') === '已归档3·省2分钟')
    await new Promise((r) => setTimeout(r, 500))
    if (hasCommand('log_funnel_event')) assert.equal(funnelEvents(service, 'first_archive').length, 1)
  })

  it('a file in the watched folder flashes the strip dot and bumps its badge', async () => {
    // Stored tasks are restarted by the program's start-up; storing it again from the page
    // starts its watcher here whether or not that start-up step ran.
    const tasks = (await app.run('main', `return await h.invoke('get_watch_tasks', {})`)).value
    assert.deepEqual(await app.run('main', `return await h.invoke('upsert_watch_task', { task: args[0] })`, tasks[0]), { value: null })
    await watchDot(app)
    fs.writeFileSync(path.join(watched, 'w1.pdf'), 'w1')
    await waitFor('the badge', async () => (await text(app, '.strip-badge')) === '1', 8000)
    const d = await app.in('main')
    const classes = await d.executeScript('return window.__dotClasses')
    assert.ok(classes.some((c) => c.includes('dot-flash')), JSON.stringify(classes))
    assert.ok(fs.existsSync(path.join(watchTarget, 'w1.pdf')))
    await shot('main-watch-strip-badge', app)
  })

  it('pause stops the watch task until resumed', async () => {
    const d = await app.in('main')
    await d.executeScript(`document.querySelector('.strip-label').click()`)
    await waitFor('paused', async () => /已暂停/.test(await text(app, '.strip-label')))
    assert.match(await d.executeScript(`return document.querySelector('.strip-dot').className`), /dot-paused/)
    assert.equal(await d.executeScript(`return getComputedStyle(document.querySelector('.strip-dot')).backgroundColor`), 'rgb(239, 68, 68)')
    await shot('main-watch-paused', app)
    await waitFor('the task stopped', async () => {
      const tasks = (await app.run('main', `return await h.invoke('get_watch_tasks', {})`)).value
      return tasks.every((t) => t.enabled === false)
    })
    const file = path.join(watched, 'w2.pdf')
    fs.writeFileSync(file, 'w2')
    await new Promise((r) => setTimeout(r, 1500))
    assert.ok(fs.existsSync(file), 'not filed while paused')
    await d.executeScript(`document.querySelector('.strip-label').click()`)
    await waitFor('running again', async () => /监听中/.test(await text(app, '.strip-label')))
    // A restarted task files what arrives from now on.
    const next = path.join(watched, 'w3.pdf')
    // Commands run one after another: once the task reads as enabled, its watcher has started.
    await waitFor('the task running', async () => {
      const tasks = (await app.run('main', `return await h.invoke('get_watch_tasks', {})`)).value
      return tasks.every((t) => t.enabled === true)
    })
    fs.writeFileSync(next, 'w3')
    await waitFor('filed after resume', () => fs.existsSync(path.join(watchTarget, 'w3.pdf')), 8000)
  })

  it('all zones disabled show the empty state and its two buttons', async () => {
    const zones = (await app.run('main', `return await h.invoke('get_zones', {})`)).value
    await app.run('main', `return await h.invoke('save_zones', { zones: args[0] })`, zones.map((z) => ({ ...z, enabled: false })))
    await waitFor('the empty state', async () => /还没有归档目标/.test((await text(app, '.zone-list')) ?? ''))
    const buttons = await (await app.in('main')).executeScript(`return [...document.querySelectorAll('.zone-list button')].map((b) => b.textContent.trim())`)
    assert.deepEqual(buttons, ['一键扫描微信 / QQ', '手动配置'])
    assert.equal(await present(app, '.wiz-wrap'), false)
    await shot('main-empty-state', app)
    await app.run('main', `return await h.invoke('save_zones', { zones: args[0] })`, zones)
    await waitFor('rows again', async () => (await app.in('main')).executeScript(`return document.querySelectorAll('[data-zone-id]').length === 2`))
  })

  it('"管理" shows the settings window and asks it to scroll to the watch tasks', async () => {
    await app.run('settings', `window.__scroll = 0; await h.listen('settings:scroll-to-watch', () => window.__scroll++); return true`)
    const d = await app.in('main')
    await d.executeScript(`document.querySelector('.strip-manage').click()`)
    await waitFor('the settings window alone', () => {
      const w = visibleWindows()
      return w.length === 1 && w[0].title === '设置'
    })
    const s = await app.in('settings')
    await waitFor('the scroll request', async () => (await s.executeScript('return window.__scroll')) >= 1)
    assert.deepEqual(await app.run('settings', `return await h.invoke('hide_settings_window', {})`), { value: null })
    await mainWindow()
  })

  it('the resize grip grows the window and the size is saved', async () => {
    const settingsFile = path.join(home, '.local/share/harbix/config.json')
    const savedBefore = fs.statSync(settingsFile).mtimeMs
    const before = await panelWindow()
    // Inside the grip's rounded outer corner.
    const from = [before.x + before.width - 12, before.y + before.height - 12]
    const steps = []
    for (let i = 1; i <= 8; i++) steps.push('mousemove', from[0] + i * 10, from[1] + i * 12, 'sleep', '0.03')
    xdotool('mousemove', ...from, 'mousedown', '1', 'sleep', '0.1', ...steps, 'sleep', '0.2', 'mouseup', '1')
    xdotool('mousemove', 50, 50) // away from the grip and its tooltip
    const grown = await waitFor('main grown', () => {
      const w = visibleWindows().find((v) => v.title === 'Harbix')
      return w && w.width >= before.width + 60 && w.height >= before.height + 60 ? w : false
    })
    assert.deepEqual([grown.x, grown.y], [before.x, before.y])
    await shot('main-resized', app)
    savedSize = [grown.width, grown.height]
    // The save follows 500 ms after the last resize.
    await waitFor('the size saved', () => fs.statSync(settingsFile).mtimeMs > savedBefore)
  })

  it('"隐藏到托盘" hides main', async () => {
    const d = await app.in('main')
    await d.executeScript(`document.querySelector('[title="隐藏到托盘"]').click()`)
    await waitFor('no window on screen', () => visibleWindows().length === 0)
    await app.run('main', `await h.invoke('show_settings_window', {}); return await h.invoke('hide_settings_window', {})`)
    await mainWindow()
  })

  // The program's start-up gives main the size the grip left.
  it('the size is back after a restart', async () => {
    await app.stop()
    app = new App(home)
    await app.start()
    const w = await waitFor('main at its saved size', () => {
      const v = visibleWindows()[0]
      return v && v.width === savedSize[0] && v.height === savedSize[1] ? v : false
    })
    assert.ok(w)
    await shot('main-size-restored', app)
  })

  it('"退出应用" exits with 0', async () => {
    const d = await app.in('main')
    await d.executeScript(`document.querySelector('[title="退出应用"]').click()`).catch(() => {})
    await waitFor('the exit code', () => app.exitCode() !== null)
    assert.equal(app.exitCode(), '0')
  })
})
