// Hostile input in the real program: a notice far too long for the page, page calls that are not
// valid Unicode or carry megabytes of bytes, and file names that hold line ends, bidi overrides
// or the longest name the file system takes, through real drops and a watch task.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { App, offline, panelShot, panelWindow, scaled, startDrag, waitFor, work } from './harness.js'

const home = path.join(work, 'hostile-home')
const inbox = path.join(work, 'hostile-in')
const outbox = path.join(work, 'hostile-out')
const watched = path.join(work, 'hostile-watched')
const watchTarget = path.join(work, 'hostile-filed\u202Etxt.exe')

const OVERRIDE = '\u202E'
const SHOWN = '\uFFFD'

// What /api/v1/notice answers next, and when each answer was done with (sent, or dropped by the
// page).
let noticeText = ''
const noticeDone = []
const service = http.createServer((req, res) => {
  req.resume()
  if (req.url !== '/api/v1/notice') {
    res.writeHead(200, { 'content-type': 'application/json' })
    res.end('{}')
    return
  }
  res.on('close', () => noticeDone.push(Date.now()))
  res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
  res.end(noticeText)
})
const noticeAnswer = (body) => JSON.stringify({ ok: true, notice: { id: `n${noticeDone.length}`, title: '公告', body } })

let app
before(async () => {
  for (const d of [inbox, watched, watchTarget]) fs.mkdirSync(d, { recursive: true })
  const zone = { id: 'zone-h', name: '收件', target_path: outbox, color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat' }
  const task = { id: 'task-h', watch_path: watched, target_root: watchTarget, enabled: true, keep_original: false, classify_strategy: 'flat' }
  offline(home, ['save_zones', { zones: [zone] }], ['upsert_watch_task', { task }])
  noticeText = noticeAnswer('x'.repeat(10_000_000))
  await new Promise((r) => service.listen(0, '127.0.0.1', r))
  app = new App(home, { HARBIX_SERVICE_URL: `http://127.0.0.1:${service.address().port}`, NO_PROXY: '127.0.0.1', HARBIX_LOG: 'info' })
  await app.start()
})
after(async () => {
  await app.stop().catch(() => {})
  service.closeAllConnections?.()
  service.close()
})

const page = (body, ...args) => app.value('main', body, ...args)

// The page's longest stall while `until` is false: between two ticks of its own 20 ms timer, and
// for a trivial script sent by the driver. Both stalled for seconds before the notice was bounded.
async function longestStall(until, ms = 40000) {
  await page(`window.__gap = 0; let last = performance.now();
    clearInterval(window.__ticker);
    window.__ticker = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now }, 20)
    return true`)
  let script = 0
  const end = Date.now() + ms
  while (!(await until())) {
    assert.ok(Date.now() < end, 'the notice request did not end')
    const t0 = Date.now()
    await page('return 1')
    script = Math.max(script, Date.now() - t0)
    await new Promise((r) => setTimeout(r, 50))
  }
  return { script, page: await page('return window.__gap') }
}

async function reloadMain() {
  const d = await app.in('main')
  await d.navigate().refresh()
  await waitFor('main loaded again', () => d.executeScript('return !!(window.harbix && document.readyState === "complete")'))
}

describe('a notice answer', () => {
  // The limit is generous for a loaded machine; the unbounded answer stalled the page 81 s.
  const STALL_LIMIT_MS = Math.max(1000, scaled(200))

  it('of 10 MB is dropped unread, and the page keeps answering meanwhile', async () => {
    const stall = await longestStall(async () => noticeDone.length === 1 && Date.now() - noticeDone[0] > 1500)
    console.log(`# longest stall during a 10 MB notice: script ${stall.script} ms, page ${Math.round(stall.page)} ms`)
    assert.ok(stall.script < STALL_LIMIT_MS, JSON.stringify(stall))
    assert.ok(stall.page < STALL_LIMIT_MS, JSON.stringify(stall))
    assert.equal(await page(`return document.querySelector('.nt-card')`), null)
  })

  it('just under 1 MiB is shown cut to a few thousand characters', async () => {
    noticeText = noticeAnswer('长'.repeat(340_000))
    await reloadMain()
    const stall = await longestStall(async () => noticeDone.length === 2 && (await page(`return !!document.querySelector('.nt-card')`)))
    assert.ok(stall.script < STALL_LIMIT_MS, JSON.stringify(stall))
    assert.ok(stall.page < STALL_LIMIT_MS, JSON.stringify(stall))
    const body = await page(`return document.querySelector('.nt-body').textContent`)
    assert.equal(body.length, 4001)
    assert.ok(body.endsWith('长…'))
    await panelShot('hostile-long-notice', app)
    await page(`document.querySelector('.nt-ok').click(); return true`)
    await waitFor('the notice put away', async () => (await page(`return document.querySelector('.nt-wrap')`)) === null)
  })
})

describe('page calls', () => {
  it('with a name or text that is not valid Unicode are refused as unknown commands', async () => {
    const lone = `String.fromCharCode(0xd800)`
    assert.deepEqual(await app.run('main', `return await h.invoke('get_zones' + ${lone}, {})`), {
      error: 'Command get_zones\uFFFD not found',
      type: 'string',
    })
    // The page's bridge writes a lone surrogate as an escape, which the JSON reader refuses; a
    // hand-made message puts the character itself into the text.
    assert.deepEqual(await app.run('main', `return await h.invoke('get_zones', { x: 'a' + ${lone} })`), {
      error: 'unexpected end of hex escape at line 1 column 14',
      type: 'string',
    })
    const raw = await app.run('main', `
      const channel = window.webkit.messageHandlers.harbix
      const post = channel.postMessage.bind(channel)
      channel.postMessage = (m) => post(m.args ? { ...m, args: m.args.replace('LONE', ${lone}) } : m)
      try {
        return await h.invoke('get_zones', { x: 'LONE' })
      } finally {
        channel.postMessage = post
      }`)
    assert.deepEqual(raw, { error: 'Command get_zones not found', type: 'string' })
    assert.deepEqual(await app.run('main', `return await h.invoke(${lone} + 'get_zones', {})`), {
      error: 'Command \uFFFDget_zones not found',
      type: 'string',
    })
    assert.equal((await app.run('main', `return (await h.invoke('get_zones', {})).length`)).value, 1)
  })

  it('with 5 MiB of bytes are answered within seconds, and more than 16 MiB are refused', async () => {
    const t0 = Date.now()
    const dir = await app.run('main', `return await h.invoke('get_data_dir', new Uint8Array(5 << 20).fill(7))`)
    const took = Date.now() - t0
    console.log(`# get_data_dir with 5 MiB of bytes: ${took} ms`)
    assert.equal(dir.value, path.join(home, '.local/share/harbix'))
    assert.ok(took < Math.min(scaled(30000), 120000), `${took} ms`) // over three minutes before
    const refused = await app.run('main', `return await h.invoke('open_url', new Uint8Array(5 << 20))`)
    assert.equal(refused.error, 'invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call used a bytes payload')
    const over = await app.run('main', `return await h.invoke('get_data_dir', new Uint8Array((16 << 20) + 1))`)
    assert.equal(over.error, `bridge message too large: its arguments or bytes are over ${16 << 20} bytes`)
  })
})

describe('file names', () => {
  const zoneCentre = async () => {
    const win = await panelWindow()
    const r = await page(`const b = document.querySelector('[data-zone-id="zone-h"]').getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]`)
    return [win.x + Math.round(r[0]), win.y + Math.round(r[1])]
  }
  const drop = async (files) => {
    const drag = await startDrag(files, await zoneCentre())
    await drag.release()
  }
  const stderr = () => app.stderr()

  it('with bidi overrides and line ends are filed under their names and shown and logged harmlessly', async () => {
    const names = [`invoice${OVERRIDE}fdp.exe`, 'two\nlines.txt']
    for (const n of names) fs.writeFileSync(path.join(inbox, n), n)
    await drop(names.map((n) => path.join(inbox, n)))
    await waitFor('the dropped files filed', () => names.every((n) => fs.existsSync(path.join(outbox, n))), 20000)
    const toast = await waitFor('the toast', () => page(`const t = document.querySelector('.toast-body'); return t && t.textContent`))
    assert.equal(toast, '收件')
    await panelShot('hostile-names-toast', app)

    const forged = 'w.txt\n[watcher] 已归类: forged.pdf'
    fs.writeFileSync(path.join(watched, forged), 'w')
    await waitFor('the watched file filed', () => fs.existsSync(path.join(watchTarget, forged)), 20000)
    const log = await waitFor('the filing logged', () => {
      const text = stderr()
      return text.includes('已归类: ' + path.join(watched, 'w.txt')) ? text : false
    })
    const lines = log.split('\n').filter((l) => l.includes('已归类'))
    assert.ok(lines.some((l) => l.endsWith(`[watcher] 已归类: ${path.join(watched, 'w.txt')}\\n[watcher] 已归类: forged.pdf`)), lines.join('\n'))
    // Every such line is one of the program's, not a forged one of its own.
    for (const l of lines) assert.match(l, /^\[[^\]]+\] \[watcher\] \[info\] \[watcher\] 已归类: /)

    // The strip shows the watch task's target with the override made visible.
    const strip = await page(`const b = document.querySelector('.strip-task bdi'); return b && b.textContent`)
    assert.equal(strip, `hostile-filed${SHOWN}txt.exe`)

    await page(`document.querySelector('button[title="归档历史"]').click(); return true`)
    const shown = await waitFor('the history rows', async () => {
      const rows = await page(`return [...document.querySelectorAll('.hp-name')].map((e) => [e.querySelector('bdi').textContent, e.title])`)
      return rows.length >= 3 ? rows : false
    })
    assert.deepEqual(
      shown.find(([, title]) => title === `invoice${OVERRIDE}fdp.exe`),
      [`invoice${SHOWN}fdp.exe`, `invoice${OVERRIDE}fdp.exe`],
    )
    assert.ok(shown.some(([text]) => text === 'two\nlines.txt'))
    await panelShot('hostile-names-history', app)
    await page(`document.querySelector('.hp-close').click(); return true`)
    await waitFor('the history put away', async () => (await page(`return document.querySelector('.hp-card')`)) === null)
  })

  it('of 255 bytes is filed again under a numbered name that fits', async () => {
    const name = 'a'.repeat(251) + '.pdf'
    for (const content of ['first', 'second']) {
      const folder = path.join(inbox, content)
      fs.mkdirSync(folder)
      fs.writeFileSync(path.join(folder, name), content)
      await drop([path.join(folder, name)])
      await waitFor(`the ${content} drop filed`, () => !fs.existsSync(path.join(folder, name)), 20000)
    }
    // Both under their own names, and nothing else of theirs.
    assert.deepEqual(fs.readdirSync(outbox).filter((n) => n.startsWith('aaaa')).sort(), ['a'.repeat(249) + '_1.pdf', name])
    assert.equal(fs.readFileSync(path.join(outbox, name), 'utf8'), 'first')
    assert.equal(fs.readFileSync(path.join(outbox, 'a'.repeat(249) + '_1.pdf'), 'utf8'), 'second')
  })
})
