// The first-run wizard in the real program, on a home holding WeChat and QQ account folders: it
// opens by itself, lists the accounts, makes their watch tasks (a retry after a failed start makes
// none twice), the first received file is filed, and the funnel event reaches a local service.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { App, answerJson, panelShot, pickFolder, recordingService, waitFor, work } from './harness.js'

const home = path.join(work, 'wizard-home')
const wechat = path.join(home, 'Documents/WeChat Files')
const tencent = path.join(home, 'Documents/Tencent Files')
const wxRecv = path.join(wechat, 'wxid_alpha/FileStorage/File')
const qqRecv = path.join(tencent, '10001/FileRecv')
// The base folder picked in the wizard, in place of ~/Documents/Harbix.
const base = path.join(work, 'wizard-base')

const service = recordingService(answerJson('{"ok":false}'))
const funnel = (name) => service.requests.filter((r) => r.url === '/api/events' && JSON.parse(r.body).event === name)

let app
before(async () => {
  fs.mkdirSync(wxRecv, { recursive: true })
  fs.mkdirSync(path.join(wechat, 'wxid_beta'), { recursive: true }) // never received a file
  fs.mkdirSync(path.join(wechat, 'all_users'), { recursive: true })
  fs.mkdirSync(qqRecv, { recursive: true })
  fs.mkdirSync(base, { recursive: true })
  // Accounts are listed newest first.
  fs.utimesSync(path.join(wechat, 'wxid_alpha'), new Date(), new Date())
  fs.utimesSync(path.join(wechat, 'wxid_beta'), new Date(Date.now() - 86_400_000), new Date(Date.now() - 86_400_000))
  app = new App(home, { HARBIX_SERVICE_URL: await service.listening, NO_PROXY: '127.0.0.1' })
  await app.start()
})
after(async () => {
  await app.stop().catch(() => {})
  service.server.close()
})

const page = (body, ...args) => app.value('main', body, ...args)
const text = (selector) => page(`const e = document.querySelector(args[0]); return e ? e.textContent.replace(/\\s+/g, ' ').trim() : null`, selector)
const clickButton = (label) =>
  page(
    `const b = [...document.querySelectorAll('.wiz-wrap button')].find((b) => b.textContent.trim() === args[0])
     if (!b) throw new Error('no button ' + args[0]); b.click(); return true`,
    label,
  )
const localDate = () => {
  const d = new Date()
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}

describe('the first-run wizard', () => {
  it('opens by itself on a first start with its demonstration', async () => {
    await waitFor('the wizard', () => text('.wiz-wrap'))
    assert.match(await text('.wiz-title'), /^文件乱了？让它自己归位$/)
    // The scene's last lines fade in after 1.2 s.
    await waitFor('the whole scene', async () => /微信下载.*报销单\.xlsx.*自动.*Harbix.*图片 \/ 截图/.test((await text('[data-step=demo]')) ?? ''))
    await panelShot('wizard-demo', app)
  })

  it('lists the detected accounts, ticking those with a receive folder', async () => {
    await clickButton('帮我配置 →')
    await waitFor('the accounts', () => page(`return !!document.querySelector('[data-step=found]')`))
    const rows = await page(`return [...document.querySelectorAll('.wiz-account')].map((r) => ({
        label: r.querySelector('.wiz-label').textContent, path: r.dataset.path,
        ticked: r.querySelector('input').checked, tag: r.querySelector('.wiz-tag')?.textContent ?? '' }))`)
    assert.deepEqual(
      rows.map((r) => [r.label, r.path, r.ticked, r.tag]),
      [
        ['微信 · wxid_alpha', wxRecv, true, ''],
        ['微信 · wxid_beta', path.join(wechat, 'wxid_beta/FileStorage/File'), false, '未创建'],
        ['QQ · 10001', qqRecv, true, ''],
      ],
    )
    assert.equal(await text('.wiz-intro'), '检测到2个账号目录，选择要监听的账号和归档位置。')
    assert.equal(await text('.wiz-start'), '一键开启（2）')
    assert.equal(await text('.wiz-base-path'), '…/Documents/Harbix')
    await panelShot('wizard-accounts', app)
  })

  it('takes a base folder chosen in the real folder picker', async () => {
    await page(`document.querySelector('.wiz-base').click(); return true`)
    await pickFolder('选择归档基础目录', base)
    await waitFor('the picked base', async () => (await text('.wiz-base-path')) === base)
    assert.equal(await text('.wiz-hint'), `实际路径：${base}/{应用}/{账号}/{日期}/`)
  })

  it('shows a failed start in its error line; the retry makes the missing watcher and no task twice', async () => {
    // The QQ folder is gone between the scan and the start: its watcher cannot start.
    fs.renameSync(qqRecv, `${qqRecv}.away`)
    await clickButton('一键开启（2）')
    await waitFor('the error line', () => text('.wiz-error'))
    assert.match(await text('.wiz-error'), /^监听目录不存在: /)
    assert.equal(await text('.wiz-start'), '一键开启（1）')
    await panelShot('wizard-start-failed', app)
    assert.equal(funnel('onboarding_complete').length, 0)

    fs.renameSync(`${qqRecv}.away`, qqRecv)
    await clickButton('一键开启（1）')
    await waitFor('the wizard closed', async () => (await text('.wiz-wrap')) === null)
    assert.equal(await page(`return localStorage.getItem('onboarding_completed')`), '1')
    const tasks = await page(`return await h.invoke('get_watch_tasks', {})`)
    assert.deepEqual(
      tasks.map((t) => [t.watch_path, t.target_root, t.enabled, t.keep_original, t.classify_strategy]),
      [
        [wxRecv, path.join(base, 'wechat/wxid_alpha'), true, true, 'date_full'],
        [qqRecv, path.join(base, 'qq/10001'), true, true, 'date_full'],
      ],
    )
    await waitFor('the success toast', async () => /已开启/.test((await text('.toast')) ?? ''))
    assert.equal(await text('.toast-title'), '✨ 已开启 1 个监听')
    assert.equal(await text('.toast-body'), `从现在起微信文件会自动归档到 ${base}，可随时撤销。`)
    await panelShot('wizard-done-toast', app)
  })

  it('files the first received file of each account into its dated folder, keeping the source', async () => {
    const day = localDate()
    fs.writeFileSync(path.join(wxRecv, '报销单.xlsx'), 'sheet')
    fs.writeFileSync(path.join(qqRecv, '截图.png'), 'png')
    const wxFiled = path.join(base, 'wechat/wxid_alpha', day, '报销单.xlsx')
    const qqFiled = path.join(base, 'qq/10001', day, '截图.png')
    await waitFor('the WeChat file filed', () => fs.existsSync(wxFiled), 10000)
    await waitFor('the QQ file filed', () => fs.existsSync(qqFiled), 10000)
    assert.equal(fs.readFileSync(wxFiled, 'utf8'), 'sheet')
    assert.ok(fs.existsSync(path.join(wxRecv, '报销单.xlsx')), 'the source stays')
  })

  it('reports onboarding_complete to the service once', async () => {
    await waitFor('onboarding_complete at the service', () => funnel('onboarding_complete').length === 1)
    const body = JSON.parse(funnel('onboarding_complete')[0].body)
    assert.equal(body.event, 'onboarding_complete')
    assert.match(body.client_id, /^[0-9a-f]{64}$/)
  })
})
