// The service notice and the share prompt in the real program: the main panel fetches its notice
// from a local service (which admits the page's origin), shows it once and never again once it
// is read; a real drop that brings the archive to 100 files opens the share prompt, once.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { App, offline, panelShot, panelWindow, startDrag, waitFor, work } from './harness.js'

const home = path.join(work, 'notice-home')
const inbox = path.join(work, 'notice-in')
const outbox = path.join(work, 'notice-out')

// The local service; `notice` is what /api/v1/notice answers next.
let notice = { ok: true, notice: { id: 41, title: '新版上线', body: '第一行\n第二行', cta_label: '去看看', cta_url: 'https://example.invalid/n/41' } }
const noticeRequests = []
const service = http.createServer((req, res) => {
  req.resume()
  req.on('end', () => {
    if (req.url === '/api/v1/notice') {
      noticeRequests.push({ method: req.method, origin: req.headers.origin })
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
      res.end(JSON.stringify(notice))
    } else {
      res.writeHead(200, { 'content-type': 'application/json' })
      res.end('{}')
    }
  })
})

let app
before(async () => {
  for (const d of [inbox, path.join(home, '.local/share/harbix')]) fs.mkdirSync(d, { recursive: true })
  // 99 filings so far; a zone with a folder, so no first-run wizard covers the panel.
  const ts = new Date(Date.now() - 86_400_000).toISOString()
  const lines = Array.from({ length: 99 }, (_, i) =>
    JSON.stringify({ id: `seed-${i}`, ts, src: `/gone/${i}.txt`, dest: `/gone/out/${i}.txt`, size: 10, action: 'move', source: 'zone', reverted: false }),
  )
  fs.writeFileSync(path.join(home, '.local/share/harbix/archive.log.jsonl'), lines.join('\n') + '\n')
  const zone = { id: 'zone-n', name: '收件', target_path: outbox, color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat' }
  offline(home, ['save_zones', { zones: [zone] }])
  await new Promise((r) => service.listen(0, '127.0.0.1', r))
  app = new App(home, { HARBIX_SERVICE_URL: `http://127.0.0.1:${service.address().port}`, NO_PROXY: '127.0.0.1' })
  await app.start()
})
after(async () => {
  await app.stop().catch(() => {})
  service.close()
})

const page = (body, ...args) => app.value('main', body, ...args)
const text = (selector) => page(`const e = document.querySelector(args[0]); return e ? e.innerText.trim() : null`, selector)
const click = (selector) => page(`document.querySelector(args[0]).click(); return true`, selector)
// Loads main's page again, which fetches the notice again 5 s after its start.
async function reloadMain() {
  const seen = noticeRequests.length
  const d = await app.in('main')
  await d.navigate().refresh()
  await waitFor('main loaded again', () => d.executeScript('return !!(window.harbix && document.readyState === "complete")'))
  await waitFor('the next notice request', () => noticeRequests.length > seen, 20000)
  await app.settled('main')
}

async function dropOnZone(file) {
  const win = await panelWindow()
  const r = await page(`const b = document.querySelector('[data-zone-id="zone-n"]').getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]`)
  const drag = await startDrag([file], [win.x + Math.round(r[0]), win.y + Math.round(r[1])])
  await drag.release()
}

describe('the service notice', () => {
  it('is fetched from the service 5 s after start and shown with its texts and action', async () => {
    await waitFor('the notice', () => text('.nt-card'), 20000)
    assert.deepEqual(noticeRequests[0], { method: 'GET', origin: 'harbix://localhost' })
    assert.equal(await text('.nt-title'), '新版上线')
    // The body's line break is drawn: its text takes two lines.
    const body = await page(`const e = document.querySelector('.nt-body'); return [e.textContent, Math.round(e.offsetHeight / parseFloat(getComputedStyle(e).lineHeight))]`)
    assert.deepEqual(body, ['第一行\n第二行', 2])
    assert.equal(await text('.nt-pill'), '公告')
    assert.equal(await text('.nt-cta'), '去看看')
    await panelShot('notice', app)
  })

  it('is not shown again once read', async () => {
    await click('.nt-ok')
    await waitFor('the notice put away', async () => (await text('.nt-wrap')) === null)
    await reloadMain()
    assert.equal(await text('.nt-wrap'), null)
    assert.equal((await page(`return JSON.parse(localStorage.getItem('notice_read_ids'))`)).length, 1)
  })

  it('shows a new notice as text, offering no action for an address that is not a web address', async () => {
    notice = { ok: true, notice: { id: 42, title: '<b>粗体</b> 标题', body: '看这里', cta_url: 'javascript:alert(1)' } }
    await reloadMain()
    await waitFor('the second notice', () => text('.nt-card'))
    assert.equal(await text('.nt-title'), '<b>粗体</b> 标题')
    assert.equal(await page(`return document.querySelector('.nt-cta')`), null)
    await panelShot('notice-without-action', app)
    await click('.nt-close')
    await waitFor('the notice put away', async () => (await text('.nt-wrap')) === null)
  })
})

describe('the share prompt', () => {
  it('opens after the drop that brings the archive to 100 files', async () => {
    const file = path.join(inbox, 'hundredth.txt')
    fs.writeFileSync(file, 'x')
    await dropOnZone(file)
    await waitFor('the share prompt', () => text('.sp-card'), 15000)
    assert.ok(fs.existsSync(path.join(outbox, 'hundredth.txt')))
    assert.equal(await text('.sp-title'), '你已经归档了 100 个文件！')
    assert.equal(await text('.sp-minutes'), '50')
    assert.equal(await text('.sp-address'), `127.0.0.1:${service.address().port}`)
    await panelShot('share-prompt', app)
  })

  it('copies the service address, and once put away stays away', async () => {
    await click('.sp-copy')
    await waitFor('the copied label', async () => (await text('.sp-copy')) === '已复制 ✓')
    await click('.sp-skip')
    await waitFor('the prompt put away', async () => (await text('.sp-wrap')) === null)
    assert.match(await page(`return localStorage.getItem('hx_share_milestone_shown')`), /^\d{13}$/)

    const file = path.join(inbox, 'next.txt')
    fs.writeFileSync(file, 'y')
    await dropOnZone(file)
    await waitFor('the next filing counted', async () => /已归档\s*101/.test((await text('.archive-pill')) ?? ''), 15000)
    await new Promise((r) => setTimeout(r, 800))
    assert.equal(await text('.sp-wrap'), null)
  })
})
