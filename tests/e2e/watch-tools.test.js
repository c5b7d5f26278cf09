// A watch task of the real program fed by the real tools that write into folders: git, rsync and
// aria2c (from a server of the test on 127.0.0.1), folders renamed in, the watched folder itself
// removed and renamed away, a writer that appends by reopening, and a file saved again right after
// its filing. Every file a user puts there is filed, once and whole; no tool's working file is.
import { after, before, describe, it, scaled } from './limits.js'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import { createServer } from 'node:http'
import path from 'node:path'
import { App, offline, screenshot, visibleWindows, waitFor, work } from './harness.js'

const home = path.join(work, 'tools-home')
const inbox = path.join(work, 'tools-in')
const target = path.join(work, 'tools-out')
const outside = path.join(work, 'tools-outside')
const logFile = path.join(home, '.local/share/harbix/archive.log.jsonl')
const missingText = `监听目录不存在: ${inbox}`

// The archive's entries, as the program wrote them.
function entries() {
  if (!fs.existsSync(logFile)) return []
  return fs
    .readFileSync(logFile, 'utf8')
    .split('\n')
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l))
}
const entriesUnder = (dir) => entries().filter((e) => e.src.startsWith(dir + '/'))
const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex')
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Runs a tool to its end (no shell): its exit code and output.
function run(cmd, args, options = {}) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options })
    let output = ''
    child.stdout.on('data', (d) => (output += d))
    child.stderr.on('data', (d) => (output += d))
    child.on('exit', (code, signal) => resolve({ code, signal, output }))
  })
}

function writeTree(dir, count, prefix) {
  const files = {}
  for (let i = 0; i < count; i++) {
    const rel = `${i % 3 === 0 ? 'sub/' : ''}${prefix}${i}${i % 2 ? '.docx' : '.txt'}`
    const content = `${prefix} ${i} ` + 'x'.repeat(100 + i)
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true })
    fs.writeFileSync(path.join(dir, rel), content)
    files[rel] = content
  }
  return files
}

let markers = 0
// Everything that happened before is filed by the time a marker, which arrives after it, is.
async function settle() {
  const source = path.join(outside, `marker-${markers}`)
  const marker = path.join(inbox, `marker-${markers++}.txt`)
  fs.writeFileSync(source, 'marker')
  fs.renameSync(source, marker)
  await waitFor(`the marker ${marker} filed`, () => entries().some((e) => e.src === marker), 30000)
}

// A file server on 127.0.0.1 that answers ranges; a path in `held` sends its first `heldAfter`
// bytes and then nothing more until the request is closed.
function fileServer(files) {
  const held = new Set()
  const sent = {}
  const server = createServer((req, res) => {
    const data = files[req.url]
    if (!data) {
      res.writeHead(404).end()
      return
    }
    let start = 0
    const range = /bytes=(\d+)-/.exec(req.headers.range ?? '')
    if (range) start = Number(range[1])
    const headers = { 'content-length': data.length - start, 'accept-ranges': 'bytes', 'content-type': 'application/octet-stream' }
    if (range) res.writeHead(206, { ...headers, 'content-range': `bytes ${start}-${data.length - 1}/${data.length}` })
    else res.writeHead(200, headers)
    let at = start
    const limit = held.has(req.url) ? Math.min(data.length, start + (data.length >> 1)) : data.length
    const pump = () => {
      while (at < limit) {
        const end = Math.min(limit, at + 65536)
        const more = res.write(data.subarray(at, end))
        sent[req.url] = (sent[req.url] ?? 0) + (end - at)
        at = end
        if (!more) return res.once('drain', pump)
      }
      if (at >= data.length) res.end()
    }
    pump()
  })
  const listening = new Promise((r) => server.listen(0, '127.0.0.1', r)).then(() => `http://127.0.0.1:${server.address().port}`)
  return { server, listening, held, sent }
}

// The card's status line on the settings page.
async function cardStatus(app) {
  const d = await app.in('settings')
  return d.executeScript(`return document.querySelector('.task-card[data-task-id="w-tools"] .status')?.textContent.trim() ?? ''`)
}

describe('a watch task fed by real tools', () => {
  let app

  before(async () => {
    for (const d of [inbox, target, outside]) fs.mkdirSync(d, { recursive: true })
    offline(home, [
      'upsert_watch_task',
      { task: { id: 'w-tools', watch_path: inbox, target_root: target, enabled: true, keep_original: false, classify_strategy: 'flat' } },
    ])
    app = new App(home, { HARBIX_LOG: 'info' })
    await app.start()
    await settle()
  })
  after(async () => {
    await app?.stop()
  })

  it('clones a repository: its work tree is filed, nothing of .git is, and git still works there', async () => {
    const source = path.join(outside, 'repo')
    const git = (...args) => execFileSync('git', args, { cwd: source, env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', HOME: outside } })
    fs.mkdirSync(source, { recursive: true })
    git('init', '-q', '-b', 'main')
    writeTree(source, 6, 'src')
    git('add', '.')
    git('-c', 'user.name=t', '-c', 'user.email=t@example.org', 'commit', '-q', '-m', 'first')
    const clone = path.join(inbox, 'clone')
    const cloned = await run('git', ['clone', '-q', source, clone], { env: { ...process.env, HOME: outside } })
    assert.equal(cloned.code, 0, cloned.output)
    await waitFor('the work tree filed', () => entriesUnder(clone).length >= 6, 30000)
    await settle()
    const filed = entriesUnder(clone).map((e) => path.relative(clone, e.src))
    assert.equal(filed.length, 6, filed.join(' '))
    assert.ok(!filed.some((f) => f.split('/').includes('.git')), filed.join(' '))
    const status = await run('git', ['-C', clone, 'status', '--porcelain'])
    assert.equal(status.code, 0, status.output)
    const log = await run('git', ['-C', clone, 'log', '--oneline'])
    assert.equal(log.code, 0, log.output)
    assert.match(log.output, /first/)
  })

  it('rsync --delay-updates of a tree: every file filed once, whole, and rsync ends well', async () => {
    const source = path.join(outside, 'rs-tree')
    const files = writeTree(source, 30, 'rs')
    const dest = path.join(inbox, 'rs')
    const synced = await run('rsync', ['-a', '--delay-updates', source + '/', dest + '/'])
    assert.equal(synced.code, 0, synced.output)
    await waitFor('30 files filed', () => entriesUnder(dest).length >= 30, 30000)
    await settle()
    const filed = entriesUnder(dest)
    assert.equal(filed.length, 30)
    for (const e of filed) {
      const rel = path.relative(dest, e.src)
      assert.ok(!rel.split('/').some((p) => p.startsWith('.')), rel)
      assert.equal(fs.readFileSync(e.dest, 'utf8'), files[rel], rel)
    }
  })

  it('rsync --partial-dir=.rsync-partial: the partial of a stopped copy is never filed, the finished file is', async () => {
    const source = path.join(outside, 'rp-tree')
    fs.mkdirSync(source, { recursive: true })
    fs.writeFileSync(path.join(source, 'big.bin'), crypto.randomBytes(12 << 20))
    const dest = path.join(inbox, 'rp')
    const partial = path.join(dest, '.rsync-partial/big.bin')
    const slow = spawn('rsync', ['-a', '--partial-dir=.rsync-partial', '--bwlimit=1000', source + '/', dest + '/'], { stdio: 'ignore' })
    const stopped = new Promise((r) => slow.on('exit', r))
    // Stopped once some of it has come.
    await waitFor('part of the file copied', () => fs.existsSync(dest) && fs.readdirSync(dest).some((n) => n.startsWith('.big.bin.')), 30000)
    await waitFor('a megabyte of it', () => {
      const temp = fs.readdirSync(dest).find((n) => n.startsWith('.big.bin.'))
      return temp && fs.statSync(path.join(dest, temp)).size >= 1 << 20
    }, 30000)
    slow.kill('SIGINT')
    await stopped
    await waitFor('the partial kept', () => fs.existsSync(partial), 10000)
    await settle()
    assert.deepEqual(entriesUnder(dest), [])
    assert.ok(fs.existsSync(partial))

    const resumed = await run('rsync', ['-a', '--partial-dir=.rsync-partial', source + '/', dest + '/'])
    assert.equal(resumed.code, 0, resumed.output)
    await waitFor('the finished file filed', () => entriesUnder(dest).length >= 1, 30000)
    await settle()
    const filed = entriesUnder(dest)
    assert.deepEqual(filed.map((e) => e.src), [path.join(dest, 'big.bin')])
    assert.equal(sha(filed[0].dest), sha(path.join(source, 'big.bin')))
  })

  it('aria2c: a download to its end, and one stopped and resumed with -c, are each filed once whole; no .aria2 is', async () => {
    const whole = crypto.randomBytes(6 << 20)
    const stopped = crypto.randomBytes(8 << 20)
    const files = { '/whole.iso': whole, '/stopped.iso': stopped }
    const serving = fileServer(files)
    const base = await serving.listening
    const aria = (...args) => ['--no-conf', '-q', '--auto-save-interval=1', '--allow-overwrite=false', '-d', inbox, ...args]
    try {
      const done = await run('aria2c', aria(`${base}/whole.iso`))
      assert.equal(done.code, 0, done.output)
      await waitFor('the whole download filed', () => entries().some((e) => e.src === path.join(inbox, 'whole.iso')), 30000)

      serving.held.add('/stopped.iso')
      const first = spawn('aria2c', aria(`${base}/stopped.iso`), { stdio: 'ignore' })
      const ended = new Promise((r) => first.on('exit', r))
      await waitFor('half of it sent', () => (serving.sent['/stopped.iso'] ?? 0) >= stopped.length >> 1, 30000)
      await waitFor('its control file saved', () => fs.existsSync(path.join(inbox, 'stopped.iso.aria2')), 30000)
      first.kill('SIGINT')
      await ended
      assert.ok(fs.existsSync(path.join(inbox, 'stopped.iso.aria2')), 'aria2c left its control file')
      await settle()
      await sleep(scaled(2000)) // longer than a quiet period: a stopped download stays unfiled
      await settle()
      assert.ok(!entries().some((e) => e.src.startsWith(path.join(inbox, 'stopped.iso'))), JSON.stringify(entries().slice(-3)))
      assert.ok(fs.existsSync(path.join(inbox, 'stopped.iso')))

      serving.held.clear()
      const resumed = await run('aria2c', aria('-c', `${base}/stopped.iso`))
      assert.equal(resumed.code, 0, resumed.output)
      await waitFor('the resumed download filed', () => entries().some((e) => e.src === path.join(inbox, 'stopped.iso')), 30000)
      await settle()
    } finally {
      serving.server.closeAllConnections()
      serving.server.close()
    }
    const aria2 = entries().filter((e) => /\.iso/.test(e.src))
    assert.deepEqual(aria2.map((e) => path.basename(e.src)).sort(), ['stopped.iso', 'whole.iso'])
    for (const e of aria2) assert.ok(fs.readFileSync(e.dest).equals(files['/' + path.basename(e.src)]), e.src)
  })

  it('files every file of a folder of 30 renamed in at the top and two levels deep', async () => {
    fs.mkdirSync(path.join(inbox, 'deep/er'), { recursive: true })
    const made = {}
    for (const [name, to] of [['album-top', path.join(inbox, 'album-top')], ['album-deep', path.join(inbox, 'deep/er/album-deep')]]) {
      const staged = path.join(outside, name)
      made[to] = writeTree(staged, 30, name)
      fs.renameSync(staged, to)
    }
    for (const [dir, files] of Object.entries(made)) {
      await waitFor(`all of ${dir} filed`, () => entriesUnder(dir).length >= 30, 30000)
      for (const e of entriesUnder(dir)) assert.equal(fs.readFileSync(e.dest, 'utf8'), files[path.relative(dir, e.src)])
    }
    await settle()
    for (const dir of Object.keys(made)) assert.equal(entriesUnder(dir).length, 30, dir)
  })

  it('watches the folder again when it is removed and made again, or renamed away and back, and says so while it is missing', async () => {
    const ways = [
      { what: 'removed and made again', away: () => fs.rmSync(inbox, { recursive: true }), back: () => fs.mkdirSync(inbox) },
      { what: 'renamed away and back', away: () => fs.renameSync(inbox, inbox + '-away'), back: () => fs.renameSync(inbox + '-away', inbox) },
    ]
    for (const [i, way] of ways.entries()) {
      way.away()
      await waitFor(`the card saying the folder is missing (${way.what})`, async () => (await cardStatus(app)).includes(missingText))
      if (i === 0) {
        await app.run('main', `return await h.invoke('show_settings_window', {})`)
        const shown = await waitFor('the settings window on screen', () => visibleWindows().find((w) => w.title === '设置'))
        const d = await app.in('settings')
        await d.executeScript(`document.querySelector('.task-card[data-task-id="w-tools"]').scrollIntoView({ block: 'center' })`)
        await app.settled('settings')
        screenshot('settings-watch-folder-missing', shown)
        await app.run('settings', `return await h.invoke('hide_settings_window', {})`)
      }
      way.back()
      const next = path.join(inbox, `next-${i}.pdf`)
      fs.writeFileSync(next, way.what)
      await waitFor(`the next file filed (${way.what})`, () => entries().some((e) => e.src === next), 15000)
      await waitFor('the card message cleared', async () => !(await cardStatus(app)).includes('监听目录不存在'))
    }
    const log = app.stderr()
    assert.equal(log.split('监听目录不存在，等待它重新出现: ' + inbox).length - 1, 2, log)
    assert.equal(log.split('监听目录已恢复，继续监听: ' + inbox).length - 1, 2, log)
    const stored = offline(home, ['get_watch_tasks'])[0]
    assert.deepEqual(stored.map((t) => [t.id, t.enabled, t.watch_path]), [['w-tools', true, inbox]])
  })

  it('files a file appended once a second for 20 s by reopening it once, whole', async () => {
    const file = path.join(inbox, 'recorder.log')
    const line = (i) => `${String(i).padStart(4, '0')} ${'r'.repeat(1019)}\n`
    const start = Date.now()
    for (let i = 0; i < 20; i++) {
      await sleep(Math.max(0, start + i * 1000 - Date.now()))
      fs.appendFileSync(file, line(i))
    }
    await waitFor('the recording filed', () => entries().some((e) => e.src === file), 60000)
    await settle()
    const filed = entries().filter((e) => e.src === file)
    assert.equal(filed.length, 1, JSON.stringify(filed))
    assert.equal(fs.readFileSync(filed[0].dest, 'utf8'), Array.from({ length: 20 }, (_, i) => line(i)).join(''))
  })

  it('files a file saved again 0.5 s after its filing as well', async () => {
    const file = path.join(inbox, 'note-again.txt')
    fs.writeFileSync(file, 'first save')
    await waitFor('the first save filed', () => entries().some((e) => e.src === file))
    await sleep(500)
    fs.writeFileSync(file, 'second save')
    await waitFor('the second save filed', () => entries().filter((e) => e.src === file).length >= 2)
    assert.deepEqual(
      entries()
        .filter((e) => e.src === file)
        .map((e) => fs.readFileSync(e.dest, 'utf8')),
      ['first save', 'second save'],
    )
  })
})
