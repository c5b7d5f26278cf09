// The main panel's parts in the real program, one state after another on one data folder: a
// notice whose body is one enormous word, the lit row under a drag, the drop that reaches the
// share prompt, the history's loads and size, the pause across a reload of the watch tasks, the
// strip's glyph beside a long name and the empty state. Every state is saved as a screenshot.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { App, offline, panelShot, panelWindow, screenshot, startDrag, waitFor, work } from './harness.js'
import { probes, recordFades } from './page-parts-probes.js'

const home = path.join(work, 'parts-home')
const dataDir = path.join(home, '.local/share/harbix')
const inbox = path.join(work, 'parts-in')
const outbox = path.join(work, 'parts-out')
const watched = path.join(work, 'parts-watched')
const watchedToo = path.join(work, 'parts-watched-too')
const longTarget = path.join(work, 'an-archive-folder-whose-name-is-far-longer-than-the-strip-button')

const NOTICE = { id: 7, title: '一个很长的词', body: `开头\n${'x'.repeat(20000)}\n结尾` }
const service = http.createServer((req, res) => {
  req.resume()
  req.on('end', () => {
    const body = req.url === '/api/v1/notice' ? { ok: true, notice: NOTICE } : {}
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
    res.end(JSON.stringify(body))
  })
})

const zone = { id: 'zone-p', name: '收件', target_path: outbox, color: 'green', icon: '📥', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat' }
const task = (id, watchPath, target) => ({ id, watch_path: watchPath, target_root: target, enabled: true, keep_original: false, classify_strategy: 'flat' })

let app
before(async () => {
  for (const d of [dataDir, inbox, watched, watchedToo]) fs.mkdirSync(d, { recursive: true })
  // 99 filings so far: the next drop reaches the share prompt.
  const ts = new Date(Date.now() - 86_400_000).toISOString()
  const lines = Array.from({ length: 99 }, (_, i) =>
    JSON.stringify({ id: `seed-${i}`, ts, src: `/gone/${i}.txt`, dest: `/gone/out/${i}.txt`, size: 10, action: 'copy', source: 'watch', reverted: false }),
  )
  fs.writeFileSync(path.join(dataDir, 'archive.log.jsonl'), lines.join('\n') + '\n')
  offline(
    home,
    ['save_zones', { zones: [zone] }],
    ['upsert_watch_task', { task: task('watch-long', watched, longTarget) }],
    ['upsert_watch_task', { task: task('watch-too', watchedToo, outbox) }],
  )
  await new Promise((r) => service.listen(0, '127.0.0.1', r))
  app = new App(home, { HARBIX_SERVICE_URL: `http://127.0.0.1:${service.address().port}`, NO_PROXY: '127.0.0.1' })
  await app.start()
  await recordFades(app)
})
after(async () => {
  await app.stop().catch(() => {})
  service.close()
})

const { page, text, click, fades, linesOf, rect } = probes(() => app)

// The screen point at the middle of `selector` in the main window.
async function centreOf(selector) {
  const r = await rect('main', selector)
  assert.ok(r, `${selector} is on the page`)
  const w = await panelWindow()
  return [Math.round(w.x + r.left + r.width / 2), Math.round(w.y + r.top + r.height / 2)]
}

describe('the main panel', () => {
  it('wraps a notice body made of one 20,000-letter word: the card never scrolls sideways', async () => {
    await waitFor('the notice', () => text('.nt-wrap .nt-title'), 20000)
    const sizes = await page(`const card = document.querySelector('.nt-card'), body = document.querySelector('.nt-body')
      return { card: [card.scrollWidth, card.clientWidth], body: [body.scrollWidth, body.clientWidth] }`)
    assert.ok(sizes.card[0] <= sizes.card[1], `the card is as wide as its content (${sizes.card})`)
    assert.ok(sizes.body[0] <= sizes.body[1], `the body is as wide as its content (${sizes.body})`)
    const lines = await linesOf('main', '.nt-body')
    assert.ok(lines > 3, `the word wraps (${lines} lines)`)
    // Other shapes of long words, written into the shown card.
    const others = await page(`const card = document.querySelector('.nt-card'), out = []
      for (const [selector, words] of args[0]) {
        const e = card.querySelector(selector), kept = e.textContent
        e.textContent = words
        out.push([selector, words.slice(0, 8), card.scrollWidth <= card.clientWidth])
        e.textContent = kept
      }
      return out`, [['.nt-title', 'x'.repeat(20000)], ['.nt-body', `https://a.example/${'c/'.repeat(8000)}`], ['.nt-body', 'W'.repeat(100000)], ['.nt-body', '—'.repeat(20000)]])
    assert.deepEqual(others.filter(([, , fits]) => !fits), [])
    assert.deepEqual(await fades('notice-fade-enter'), ['notice-fade-enter-active 0.22s'])
    await panelShot('parts-notice-long-word', app)
    await click('.nt-ok')
    await waitFor('the notice closed', async () => (await text('.nt-wrap')) === null)
    assert.deepEqual(await fades('notice-fade-leave'), ['notice-fade-leave-active 0.18s'])
  })

  it('keeps the lit row\'s inner ring and drop shadow while it pulses, and the icon\'s own transitions', async () => {
    const icon = await page(`const s = getComputedStyle(document.querySelector('[data-zone-id="zone-p"] .zone-icon-box'))
      return [s.transitionProperty, s.transitionDuration, s.transitionTimingFunction]`)
    assert.deepEqual(icon.slice(0, 2), ['background-color, border-color, transform', '0.18s, 0.18s, 0.2s'])
    assert.match(icon[2], /cubic-bezier\(0\.34, 1\.56, 0\.64, 1\)$/)

    const file = path.join(inbox, '第100个.txt')
    fs.writeFileSync(file, 'one hundred')
    const drag = await startDrag([file], await centreOf('[data-zone-id="zone-p"]'))
    try {
      await waitFor('the row lit', () => page(`return !!document.querySelector('.zone-active.breathe-green')`))
      // Samples across one breath: the ring comes and goes over the row's own two shadows.
      const shadows = []
      for (let i = 0; i < 8; i++) {
        shadows.push(await page(`return getComputedStyle(document.querySelector('.zone-active')).boxShadow`))
        await new Promise((r) => setTimeout(r, 200))
      }
      for (const s of shadows) {
        assert.match(s, /rgba\(255, 255, 255, 0\.18\) 0px 0px 0px 1px inset/, s)
        assert.match(s, /rgba\(0, 0, 0, 0\.18\) 0px 4px 18px/, s)
      }
      // The pointer stays on the row: a plain shot of the window, which the drag lights whole.
      screenshot('parts-row-lit', await panelWindow())
    } finally {
      await drag.release()
    }
    await waitFor('filed', () => fs.existsSync(path.join(outbox, '第100个.txt')))
  })

  it('the drop that reaches 100 files opens the share prompt, fading over 0.2 s', async () => {
    await waitFor('the share prompt', () => text('.sp-wrap'))
    await waitFor('its fade recorded', async () => (await fades('sp-fade-enter')).length > 0)
    assert.deepEqual(await fades('sp-fade-enter'), ['sp-fade-enter-active 0.2s'])
    await panelShot('parts-share-prompt', app)
    await click('.sp-skip')
    await waitFor('the share prompt closed', async () => (await text('.sp-wrap')) === null)
    assert.deepEqual(await fades('sp-fade-leave'), ['sp-fade-leave-active 0.2s'])
  })

  it('the history card is the window\'s width less 32 px, and its list is hidden during every load', async () => {
    // Every state of the body as it changes: the loading line, and how many rows stand with it.
    await page(`window.__loads = []
      new MutationObserver(() => {
        const note = document.querySelector('.hp-note')
        window.__loads.push([note ? note.textContent : '', document.querySelectorAll('.hp-row').length])
      }).observe(document.body, { subtree: true, childList: true, characterData: true })`)
    const loadingWithRows = () => page(`return window.__loads.filter(([note, rows]) => note === '加载中…' && rows > 0)`)
    const loadingSeen = () => page(`const n = window.__loads.filter(([note]) => note === '加载中…').length; window.__loads = []; return n`)
    const rowsShown = () => waitFor('the rows', () => page(`return document.querySelectorAll('.hp-row').length === 100`))

    await click('[title="归档历史"]')
    await rowsShown()
    assert.ok((await loadingSeen()) > 0, 'the first load shows its loading line')
    const [card, inner] = await Promise.all([rect('main', '.hp-card'), page(`return [innerWidth, innerHeight]`)])
    assert.equal(card.width, inner[0] - 32)
    assert.ok(card.height <= inner[1] - 32, `${card.height} fits ${inner[1]} less 32`)
    await panelShot('parts-history', app)
    assert.deepEqual(await fades('hp-fade-enter'), ['hp-fade-enter-active 0.18s'])

    await click('.hp-close')
    await waitFor('the history closed', async () => (await text('.hp-wrap')) === null)
    await click('[title="归档历史"]')
    await rowsShown()
    assert.ok((await loadingSeen()) > 0, 'a second opening shows its loading line')

    // The reload after an undo (the dialog itself is the history tests').
    await page(`window.confirm = () => true; return true`)
    await click('.hp-undo')
    await waitFor('the undone row', async () => (await text('.hp-row .hp-tag')) === '已撤销')
    assert.ok((await loadingSeen()) > 0, 'the reload after an undo shows its loading line')
    assert.ok(fs.existsSync(path.join(inbox, '第100个.txt')), 'the file is back')
    assert.deepEqual(await loadingWithRows(), [])
    await click('.hp-close')
    await waitFor('the history closed', async () => (await text('.hp-wrap')) === null)
  })

  it('the pause stays set when the watch tasks are read again', async () => {
    await click('.strip-label')
    await waitFor('paused', async () => /已暂停/.test(await text('.strip-label')))
    await waitFor('both tasks stopped', async () => (await page(`return await h.invoke('get_watch_tasks', {})`)).filter((t) => t.enabled).length === 0)
    // Another window starts one task again; the zones' change makes the panel read the tasks.
    await page(`await h.invoke('toggle_watch_task', { taskId: 'watch-too', enabled: true }); await h.invoke('save_zones', { zones: await h.invoke('get_zones', {}) }); return true`)
    await waitFor('the strip lists the running task', async () => (await page(`return document.querySelectorAll('.strip-task').length`)) === 1)
    assert.match(await text('.strip-label'), /已暂停/)
    assert.equal(await page(`return getComputedStyle(document.querySelector('.strip-dot')).backgroundColor`), 'rgb(239, 68, 68)')
    await panelShot('parts-paused-after-reload', app)
    await click('.strip-label')
    await waitFor('running', async () => /监听中/.test(await text('.strip-label')))
  })

  it('the strip\'s folder glyph keeps its size beside a long target name', async () => {
    await page(`await h.invoke('toggle_watch_task', { taskId: 'watch-long', enabled: true }); await h.invoke('save_zones', { zones: await h.invoke('get_zones', {}) }); return true`)
    await waitFor('two tasks in the strip', async () => (await page(`return document.querySelectorAll('.strip-task').length`)) === 2)
    const glyphs = await page(`return [...document.querySelectorAll('.strip-task svg')].map((g) => [g.getBoundingClientRect().width, g.getBoundingClientRect().height])`)
    assert.deepEqual(glyphs, [
      [11, 11],
      [11, 11],
    ])
    const name = await page(`const n = document.querySelector('.strip-task-name'); return [n.scrollWidth > n.clientWidth, n.closest('.strip-task').getBoundingClientRect().width]`)
    assert.deepEqual(name, [true, 130], 'the long name is cut in a 130 px button')
    await panelShot('parts-strip-long-name', app)
  })

  it('the empty state\'s line leaves no character alone on a line at the default width', async () => {
    await page(`await h.invoke('save_zones', { zones: [{ ...args[0], enabled: false }] }); return true`, zone)
    await waitFor('the empty state', () => text('.empty-line'))
    assert.equal(await page(`return innerWidth`), 300)
    const perLine = await page(`const t = document.querySelector('.empty-line').firstChild, lines = new Map()
      for (let i = 0; i < t.length; i++) {
        const r = document.createRange(); r.setStart(t, i); r.setEnd(t, i + 1)
        const box = r.getClientRects()[0]
        if (box && box.width > 0) lines.set(Math.round(box.top), (lines.get(Math.round(box.top)) ?? 0) + 1)
      }
      return [...lines.values()]`)
    assert.ok(perLine.length >= 1 && perLine.every((n) => n > 1), `characters per line: ${perLine}`)
    await panelShot('parts-empty-state', app)
  })
})
