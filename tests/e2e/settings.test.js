import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { By } from 'selenium-webdriver/lib/by.js'
import { App, offline, pageSettled, pickFolder, screenshot as screenshotOf, visibleWindows, waitFor, work, xdotool } from './harness.js'

// Any service request of the program goes to a closed local port.
process.env.HARBIX_SERVICE_URL = 'http://127.0.0.1:9'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// The settings window as it is on screen.
const screenshot = (name) => screenshotOf(name, visibleWindows().find((w) => w.title === '设置'))

// A program command run from the main panel's page; the driver stays on the settings page.
async function fromMain(app, body) {
  const r = await app.run('main', body)
  await app.in('settings')
  assert.ok(!('error' in r), JSON.stringify(r))
  return r.value
}

const settingsShown = () => visibleWindows().some((w) => w.title === '设置')

async function showSettings(app) {
  await fromMain(app, `return await h.invoke('show_settings_window', {})`)
  await waitFor('the settings window on screen', settingsShown)
  return app.in('settings')
}

const find = (d, css) => d.findElement(By.css(css))
const all = (d, css) => d.findElements(By.css(css))
// The rendered text also of an element scrolled out of the page's view.
const textOf = async (d, css) => (await d.executeScript('return arguments[0].innerText', await find(d, css))).trim()
async function click(d, css) {
  const el = await find(d, css)
  await d.executeScript('arguments[0].scrollIntoView({ block: "center" })', el)
  await el.click()
}

// Brings a section to the top of the page's scrolling body for its screenshot.
async function showSection(d, id) {
  await d.executeScript(`document.getElementById(arguments[0]).scrollIntoView({ block: 'start' })`, id)
  await pageSettled(d)
}

const today = () => {
  const d = new Date()
  const two = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`
}

describe('the settings page', () => {
  const home = path.join(work, 'settings-home')
  const config = path.join(home, '.local/share/harbix/config.json')
  const app = new App(home)
  const zoneTarget = path.join(home, 'targets/pictures')
  const missing = path.join(home, 'not-there')

  before(async () => {
    fs.mkdirSync(zoneTarget, { recursive: true })
    // Messenger folders of a fake home: two accounts with receive folders, one without.
    fs.mkdirSync(path.join(home, 'Documents/WeChat Files/wxid_e2e/FileStorage/File'), { recursive: true })
    fs.mkdirSync(path.join(home, 'Documents/WeChat Files/wxid_empty'), { recursive: true })
    fs.mkdirSync(path.join(home, 'Documents/Tencent Files/123456/FileRecv'), { recursive: true })
    offline(
      home,
      ['save_settings', { settings: { notify_on_success: false, auto_update: false, auto_launch: true, transparent_mode: true, telemetry_enabled: false } }],
      [
        'save_zones',
        {
          zones: [
            { id: 'zone-pics', name: '图片', target_path: zoneTarget, color: 'green', icon: '📷', conflict_strategy: 'skip', enabled: true, classify_strategy: 'date_month' },
            { id: 'zone-old', name: '旧目标', target_path: zoneTarget, color: 'red', icon: 'archive', conflict_strategy: 'rename', enabled: true },
          ],
        },
      ],
      ['upsert_watch_task', { task: { id: 'watch-missing', watch_path: missing, target_root: zoneTarget, enabled: false, keep_original: true, classify_strategy: 'flat' } }],
    )
    await app.start()
  })
  after(async () => {
    await app.stop()
  })

  it('shows the stored switches and the contacts as text', async () => {
    const d = await showSettings(app)
    const checked = await d.executeScript(
      `return Object.fromEntries([...document.querySelectorAll('[data-switch]')].map((r) => [r.dataset.switch, r.querySelector('input').checked]))`,
    )
    assert.deepEqual(checked, { transparent_mode: true, notify_on_success: false, auto_update: false, auto_launch: true, telemetry_enabled: false })
    assert.equal(await textOf(d, '[data-contact=qq]'), '800123456')
    assert.equal(await textOf(d, '[data-contact=website]'), 'https://harbix.app')
    assert.match(await textOf(d, '.update-row'), /当前版本 v1\.0\.12/)
    await showSection(d, 'section-general')
    screenshot('settings-general')
    await showSection(d, 'section-help')
    screenshot('settings-theme-and-help')
  })

  it('keeps the window open with the error when the save fails', async () => {
    const d = await app.in('settings')
    fs.renameSync(config, `${config}.away`)
    fs.mkdirSync(config)
    try {
      await click(d, '.settings-footer .save')
      const error = await waitFor('the save error', async () => (await textOf(d, '.save-error')) || false)
      assert.match(error, /^保存失败：/)
      await sleep(300)
      assert.ok(settingsShown(), 'the settings window stays open')
      screenshot('settings-save-failed')
    } finally {
      fs.rmdirSync(config)
      fs.renameSync(`${config}.away`, config)
    }
  })

  it('shows a failed update check as failed, not as up to date', async () => {
    const d = await app.in('settings')
    await click(d, '.update-row .check-button')
    const text = await waitFor('the check error', async () => {
      const rows = await all(d, '.update-row .update-error')
      return rows.length ? textOf(d, '.update-row .update-error') : false
    })
    assert.match(text, /^检查更新失败：/)
    assert.equal(await textOf(d, '.update-row .check-button'), '检查更新')
  })

  it('edits a zone that the main panel then shows, and stores no zone that main removed', async () => {
    const d = await app.in('settings')
    await click(d, '[data-zone-id=zone-pics] .head')
    const name = await find(d, '[data-zone-id=zone-pics] .name-input')
    // The editor slides open, and its fields take keys only once it is open (on a loaded machine a
    // good while after the click).
    await waitFor('the zone editor open', async () => {
      const editor = await find(d, '[data-zone-id=zone-pics] .editor')
      return !(await editor.getAttribute('class')).includes('editor-enter') && (await name.isDisplayed())
    })
    await name.clear()
    await name.sendKeys('照片')
    const photos = path.join(home, 'targets/photos')
    fs.mkdirSync(photos, { recursive: true })
    await click(d, '[data-zone-id=zone-pics] .browse')
    await pickFolder('选择目标文件夹', photos)
    await click(d, '[data-zone-id=zone-pics] [data-strategy=date_full]')
    const stored = () => fromMain(app, `return await h.invoke('get_zones', {})`)
    await waitFor('the edit stored', async () => (await stored()).find((z) => z.id === 'zone-pics')?.classify_strategy === 'date_full')
    const pics = (await stored()).find((z) => z.id === 'zone-pics')
    assert.deepEqual([pics.name, pics.target_path, pics.conflict_strategy, pics.icon], ['照片', photos, 'skip', '📷'])
    // The main panel fetches the zones again on "zones-updated" and shows the new name in its row
    // (the row is there once the panel view draws zone rows).
    const mainRow = () => fromMain(app, `return document.querySelector('[data-zone-id="zone-pics"]')?.innerText ?? null`)
    if ((await mainRow()) !== null) await waitFor('the new name on the main panel', async () => (await mainRow()).includes('照片'))
    await showSection(d, 'section-zones')
    screenshot('settings-zones')

    // The main panel removes a zone; the next save here must not bring it back.
    await fromMain(app, `const zones = await h.invoke('get_zones', {}); await h.invoke('save_zones', { zones: zones.filter((z) => z.id !== 'zone-old') }); return true`)
    await waitFor('the zone gone from the settings page', async () => (await all(d, '[data-zone-id=zone-old]')).length === 0)
    await click(d, '.settings-footer .save')
    await waitFor('the settings window hidden', () => !settingsShown())
    assert.deepEqual((await stored()).map((z) => z.id), ['zone-pics'])
  })

  it('makes a watch task with 新增 and the folder picker, starts it and files a new file', async () => {
    const watched = path.join(home, 'inbox')
    const target = path.join(home, 'sorted')
    fs.mkdirSync(watched, { recursive: true })
    fs.mkdirSync(target, { recursive: true })
    const d = await showSettings(app)
    const before = await d.executeScript(`return [...document.querySelectorAll('.task-card')].map((c) => c.dataset.taskId)`)
    await click(d, '.watch-panel .add-task')
    const id = await waitFor('the new card', async () =>
      (await d.executeScript(`return [...document.querySelectorAll('.task-card')].map((c) => c.dataset.taskId)`)).find((t) => !before.includes(t)),
    )
    const card = `[data-task-id="${id}"]`
    assert.equal(await textOf(d, `${card} .watch-folder`), '监听目录\n点击选择…')
    await click(d, `${card} .watch-folder`)
    await pickFolder('选择监听目录', watched)
    // The picker's closing focuses the window twice, each time reloading the list.
    await waitFor('the folder on the card', async () => /…\/settings-home\/inbox|inbox/.test(await textOf(d, `${card} .watch-folder`)))
    await click(d, `${card} .target-folder`)
    await pickFolder('选择归档目标目录', target)
    const storedTask = async () => (await fromMain(app, `return await h.invoke('get_watch_tasks', {})`)).find((t) => t.id === id)
    const task = await waitFor('the task stored', storedTask)
    assert.deepEqual(task, { id, watch_path: watched, target_root: target, enabled: false, keep_original: true, classify_strategy: 'date_full' })
    await click(d, `${card} .task-switch`)
    await waitFor('the card on', async () => (await textOf(d, `${card} .status`)).startsWith('监听中'))
    await waitFor('the task enabled', async () => (await storedTask()).enabled === true)
    fs.writeFileSync(path.join(watched, 'report.pdf'), 'pdf')
    const filed = path.join(target, today(), 'report.pdf')
    await waitFor(`${filed} filed`, () => fs.existsSync(filed), 20000)
    assert.ok(fs.existsSync(path.join(watched, 'report.pdf')), 'the original stays')
  })

  it('quick-adds the detected messenger folders', async () => {
    const d = await app.in('settings')
    await click(d, '.quick-box .scan')
    await waitFor('the scan done', async () => (await textOf(d, '.quick-box .scan')) === '重新扫描')
    const rows = await d.executeScript(
      `return [...document.querySelectorAll('.detected')].map((r) => [r.dataset.path, r.querySelector('.badge').textContent.trim(), r.querySelector('.tag, .quick-add').textContent.trim() || 'plus'])`,
    )
    const wechat = path.join(home, 'Documents/WeChat Files/wxid_e2e/FileStorage/File')
    const qq = path.join(home, 'Documents/Tencent Files/123456/FileRecv')
    const empty = path.join(home, 'Documents/WeChat Files/wxid_empty/FileStorage/File')
    assert.deepEqual(new Set(rows.map((r) => JSON.stringify(r))), new Set([
      JSON.stringify([wechat, 'W', 'plus']),
      JSON.stringify([empty, 'W', '未创建']),
      JSON.stringify([qq, 'Q', 'plus']),
    ]))
    for (const p of [wechat, qq]) await click(d, `.detected[data-path="${p}"] .quick-add`)
    await waitFor('both rows added', async () => (await d.executeScript(`return [...document.querySelectorAll('.detected .tag-green')].length`)) === 2)
    const tasks = await fromMain(app, `return await h.invoke('get_watch_tasks', {})`)
    for (const [p, app_, account] of [[wechat, 'wechat', 'wxid_e2e'], [qq, 'qq', '123456']]) {
      const t = tasks.find((x) => x.watch_path === p)
      assert.ok(t, `a task for ${p}`)
      assert.match(t.id, /^watch-\d+$/)
      assert.deepEqual([t.target_root, t.enabled, t.keep_original, t.classify_strategy], [path.join(home, 'Documents/Corvane', app_, account), false, true, 'date_full'])
    }
    assert.equal(new Set(tasks.map((t) => t.id)).size, tasks.length)
    await showSection(d, 'section-watch')
    screenshot('settings-watch-tasks')
  })

  it('turns the card off and shows the reason when a task cannot start', async () => {
    const d = await app.in('settings')
    const card = '[data-task-id="watch-missing"]'
    await click(d, `${card} .task-switch`)
    const message = await waitFor('the card message', async () => {
      const m = await all(d, `${card} .message`)
      return m.length ? textOf(d, `${card} .message`) : false
    })
    assert.ok(message.startsWith(' · ') || message.startsWith('·'), message)
    assert.ok(!message.includes(':'), `the error's lead-in is cut: ${message}`)
    assert.equal(await (await find(d, `${card} .task-switch`)).getAttribute('aria-checked'), 'false')
    assert.match(await textOf(d, `${card} .status`), /^未启动/)
    await d.executeScript(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })`, card)
    await pageSettled(d)
    screenshot('settings-watch-task-failed')
  })

  it('scrolls to the watch tasks on the main panel\'s request', async () => {
    const d = await app.in('settings')
    await d.executeScript(`document.querySelector('.settings-body').scrollTop = 0`)
    await fromMain(app, `await h.emit('settings:scroll-to-watch'); return true`)
    await waitFor('the watch section at the top', async () =>
      d.executeScript(`
        const body = document.querySelector('.settings-body').getBoundingClientRect()
        const section = document.getElementById('section-watch').getBoundingClientRect()
        return Math.abs(section.top - body.top) < 4`),
    )
  })

  it('scrolls a rebuilt settings window that gets the request while its page still loads', async () => {
    const settings = visibleWindows().find((w) => w.title === '设置')
    // Closed by the system (the window manager's Alt+F4): the window is destroyed.
    xdotool('windowactivate', '--sync', settings.id, 'key', 'alt+F4')
    await waitFor('the settings window closed', () => !settingsShown())
    await app.run('main', `await h.invoke('show_settings_window', {}); await h.emit('settings:scroll-to-watch'); return true`)
    await waitFor('the settings window back', settingsShown)
    const d = await waitFor('the new settings page', async () => {
      for (const handle of await app.driver.getAllWindowHandles()) {
        await app.driver.switchTo().window(handle)
        const ready = await app.driver.executeScript(`return window.__HARBIX__?.label === 'settings' && !!document.getElementById('section-watch')`)
        if (ready) {
          app.handles.settings = handle
          return app.driver
        }
      }
      return false
    })
    await waitFor('the watch section at the top', async () =>
      d.executeScript(`
        const body = document.querySelector('.settings-body').getBoundingClientRect()
        const section = document.getElementById('section-watch').getBoundingClientRect()
        return Math.abs(section.top - body.top) < 4`),
    )
  })

  it('stores the switches with 保存, read back after quit', async () => {
    const d = await app.in('settings')
    for (const key of ['notify_on_success', 'auto_launch', 'telemetry_enabled']) await click(d, `[data-switch=${key}] .track`)
    await click(d, '.settings-footer .save')
    await waitFor('the settings window hidden', () => !settingsShown())
    await app.stop()
    const [settings] = offline(home, ['get_settings'])
    assert.deepEqual(
      [settings.notify_on_success, settings.auto_update, settings.auto_launch, settings.transparent_mode, settings.telemetry_enabled],
      [true, false, false, true, true],
    )
    assert.equal(settings.help_website, 'https://harbix.app')
  })
})
