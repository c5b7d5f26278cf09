// The first-run wizard, the settings page and the theme page in the real program: the wizard
// over a folder a stored task already watches and with more accounts than its body shows, the
// settings page's website and a watch task's failure, the theme page's gaps, and the units every
// window has. Every state is saved as a screenshot.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { App, offline, panelShot, screenshot, visibleWindows, waitFor, work } from './harness.js'
import { probes, recordFades } from './page-parts-probes.js'

const home = path.join(work, 'windows-home')
const dataDir = path.join(home, '.local/share/harbix')
const outbox = path.join(work, 'windows-out')
const missing = path.join(work, 'windows-never-made/a-watched-folder-somebody-deleted-long-ago/together-with-its-parent')
const wechat = path.join(home, 'Documents/WeChat Files')
const ACCOUNTS = ['wxid_one', 'wxid_two', 'wxid_three', 'wxid_four']
const wxRecv = (account) => path.join(wechat, account, 'FileStorage/File')
const qqRecv = path.join(home, 'Documents/Tencent Files/10001/FileRecv')
const oldTarget = path.join(work, 'windows-old-target')
const harbixBase = path.join(home, 'Documents/Harbix')

const service = http.createServer((req, res) => {
  req.resume()
  req.on('end', () => {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
    res.end('{}')
  })
})

// No zone is enabled: the panel shows its empty state, whose button opens the wizard.
const zone = { id: 'zone-w', name: '收件', target_path: outbox, color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: false, classify_strategy: 'flat' }
const task = (id, watchPath, target, more = {}) => ({ id, watch_path: watchPath, target_root: target, enabled: false, keep_original: false, classify_strategy: 'flat', ...more })

let app
let serviceUrl
before(async () => {
  for (const d of [dataDir, qqRecv, ...ACCOUNTS.map(wxRecv)]) fs.mkdirSync(d, { recursive: true })
  // Accounts are listed newest first.
  ACCOUNTS.forEach((a, i) => {
    const t = new Date(Date.now() - i * 3_600_000)
    fs.utimesSync(path.join(wechat, a), t, t)
  })
  // A settings file without a website: the page shows its own fallback there. The file is read
  // as plain JSON and stored enciphered by the commands below.
  fs.writeFileSync(
    path.join(dataDir, 'config.json'),
    JSON.stringify({ theme: 'dark', opacity: 0.9, auto_launch: false, zones: [], notify_on_success: true, auto_update: true, help_website: '' }),
  )
  offline(
    home,
    ['save_zones', { zones: [zone] }],
    ['upsert_watch_task', { task: task('watch-missing', missing, outbox) }],
    // A folder the wizard will offer, watched already into another place, keeping its sources.
    ['upsert_watch_task', { task: task('watch-stored', wxRecv('wxid_one'), oldTarget, { keep_original: true, classify_strategy: 'date_full' }) }],
  )
  await new Promise((r) => service.listen(0, '127.0.0.1', r))
  serviceUrl = `http://127.0.0.1:${service.address().port}`
  app = new App(home, { HARBIX_SERVICE_URL: serviceUrl, NO_PROXY: '127.0.0.1' })
  await app.start()
  await recordFades(app)
})
after(async () => {
  await app.stop().catch(() => {})
  service.close()
})

const { page, text, click, fades, linesOf, rect } = probes(() => app)
const windowTitled = (title) => waitFor(`the window ${title}`, () => visibleWindows().find((w) => w.title === title))

describe('the first-run wizard over a folder a stored task watches', () => {
  it('brings its error line into view after a failed start with four accounts and more', async () => {
    await waitFor('the empty state', () => text('.empty-scan'))
    await click('.empty-scan')
    await waitFor('the wizard', () => text('.wiz-wrap'))
    assert.deepEqual(await fades('wiz-fade-enter'), ['wiz-fade-enter-active 0.18s'])
    await page(`[...document.querySelectorAll('.wiz-wrap button')].find((b) => b.textContent.trim() === '帮我配置 →').click(); return true`)
    await waitFor('the accounts', () => page(`return document.querySelectorAll('.wiz-account').length === 5`))
    assert.equal(await text('.wiz-start'), '一键开启（5）')
    // Source files are not kept from now on.
    await click('.wiz-keep input')
    assert.equal(await page(`return document.querySelector('.wiz-keep input').checked`), false)
    // The QQ folder, the last account, goes away before the start: its watcher cannot start.
    fs.renameSync(qqRecv, `${qqRecv}.away`)
    await click('.wiz-start')
    await waitFor('the error line', () => text('.wiz-error'))
    assert.match(await text('.wiz-error'), /^监听目录不存在: /)
    await waitFor('the error line in view', async () => {
      const [line, body] = await Promise.all([rect('main', '.wiz-error'), rect('main', '.wiz-body')])
      return line.top >= body.top && line.bottom <= body.bottom
    })
    await panelShot('parts-wizard-error-in-view', app)
  })

  it('gives the stored task the chosen target and keep source, switched on, and makes no second one', async () => {
    fs.renameSync(`${qqRecv}.away`, qqRecv)
    await click('.wiz-start')
    await waitFor('the wizard closed', async () => (await text('.wiz-wrap')) === null)
    assert.deepEqual(await fades('wiz-fade-leave'), ['wiz-fade-leave-active 0.18s'])
    await waitFor('the success toast', async () => /已开启/.test((await text('.toast')) ?? ''))
    assert.equal(await text('.toast-body'), `从现在起微信文件会自动归档到 ${harbixBase}，可随时撤销。`)
    await panelShot('parts-wizard-done', app)
    const tasks = await page(`return await h.invoke('get_watch_tasks', {})`)
    const mine = tasks.filter((t) => t.watch_path === wxRecv('wxid_one'))
    assert.deepEqual(mine, [
      { id: 'watch-stored', watch_path: wxRecv('wxid_one'), target_root: path.join(harbixBase, 'wechat/wxid_one'), enabled: true, keep_original: false, classify_strategy: 'date_full' },
    ])
    // A received file goes to the chosen folder, and its source does not stay.
    const received = path.join(wxRecv('wxid_one'), '合同.docx')
    fs.writeFileSync(received, 'contract')
    const d = new Date()
    const day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
    const filed = path.join(harbixBase, 'wechat/wxid_one', day, '合同.docx')
    await waitFor('the file filed into the chosen folder', () => fs.existsSync(filed), 10000)
    await waitFor('its source gone', () => !fs.existsSync(received))
    assert.equal(fs.existsSync(oldTarget), false, 'nothing reached the old target')
  })
})

describe('the settings page', () => {
  it('shows the service\'s host as the website while the settings hold none', async () => {
    await page(`await h.invoke('show_settings_window', {}); return true`)
    await windowTitled('设置')
    assert.equal(await app.value('settings', `return document.querySelector('[data-contact=website]').textContent.trim()`), serviceUrl.replace('http://', ''))
    await app.value('settings', `document.querySelector('[data-contact=website]').scrollIntoView({ block: 'center' }); return true`)
    await app.settled('settings')
    screenshot('parts-settings-website', await windowTitled('设置'))
  })

  it('wraps a watch task\'s failure so that the missing folder\'s path can be read whole', async () => {
    const card = '[data-task-id="watch-missing"]'
    await app.value('settings', `const c = document.querySelector(args[0]); c.scrollIntoView({ block: 'start' }); c.querySelector('.task-switch').click(); return true`, card)
    await waitFor('the message', () => app.value('settings', `const m = document.querySelector(args[0] + ' .message'); return m ? m.textContent : null`, card))
    const status = await app.value(
      'settings',
      `const s = document.querySelector(args[0] + ' .status')
       return { text: s.querySelector('.message').textContent, scroll: [s.scrollWidth, s.clientWidth] }`,
      card,
    )
    assert.equal(status.text, ` · ${missing}`)
    assert.ok(status.scroll[0] <= status.scroll[1], `nothing cut (${status.scroll})`)
    const lines = await linesOf('settings', `${card} .message`)
    assert.ok(lines > 1, `the message wraps (${lines} lines)`)
    await app.settled('settings')
    screenshot('parts-settings-task-failure', await windowTitled('设置'))
  })
})

describe('the theme page', () => {
  it('puts its caption and its toggle hint 8 px from their neighbours', async () => {
    await app.value('settings', `await h.invoke('show_theme_window', {}); return true`)
    await windowTitled('Theme')
    const gaps = await app.value(
      'theme',
      `const right = (e) => e.getBoundingClientRect().right, left = (e) => e.getBoundingClientRect().left
       const dots = document.querySelectorAll('.t-dot'), caption = document.querySelector('.t-caption')
       const toggle = document.querySelector('.t-advanced-toggle'), hint = toggle.querySelector('.t-advanced-hint')
       const label = [...toggle.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim())
       const r = document.createRange(); r.selectNodeContents(label)
       const words = [...r.getClientRects()].filter((b) => b.width > 0)
       return { dots: left(dots[1]) - right(dots[0]), caption: left(caption) - right(dots[2]), hint: left(hint) - words[words.length - 1].right }`,
    )
    assert.equal(gaps.dots, 6)
    assert.equal(gaps.caption, 8)
    assert.ok(Math.abs(gaps.hint - 8) < 0.5, `the hint stands ${gaps.hint} px from its label`)
    screenshot('parts-theme-gaps', await windowTitled('Theme'))
  })

  // The drag events come as the native side sends them, and a download's progress too: the
  // shell's drop unit follows the drag and files nothing; nothing checks for or installs an update.
  for (const label of ['theme', 'settings']) {
    it(`the ${label} window has the page shell's drop unit, which files nothing there`, async () => {
      const file = path.join(work, `parts-over-${label}.txt`)
      fs.writeFileSync(file, label)
      const asked = await app.value(
        label,
        `const asked = []
         const channel = window.webkit.messageHandlers.harbix, post = channel.postMessage.bind(channel)
         channel.postMessage = (m) => { if (m && m.cmd) asked.push(m.cmd); return post(m) }
         const send = (event, payload) => window.__harbix_receive(JSON.stringify({ kind: 'event', event, payload }))
         send('file-drop:over', { paths: [args[0]], position: { x: 20, y: 20 } })
         await new Promise((r) => setTimeout(r, 300))
         send('file-drop:drop', { paths: [args[0]], position: { x: 20, y: 20 } })
         send('update-download-progress', { chunk: 10, total: 100 })
         await new Promise((r) => setTimeout(r, 500))
         channel.postMessage = post
         return asked`,
        file,
      )
      assert.ok(asked.includes('get_cursor_pos'), `the drop unit follows the drag (${asked})`)
      assert.ok(!asked.includes('move_files') && !asked.includes('check_update') && !asked.includes('install_update'), `nothing filed or checked (${asked})`)
      assert.ok(fs.existsSync(file), 'the file stays where it was')
    })
  }
})
