// A program that runs for months: what each message to the page costs stays bounded (arrivals
// with a full day's log, each one shown on the panel's badge), and local connections that never
// say a word leave the page answering and later starts handed over.
import { describe, it } from './limits.js'
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import net from 'node:net'
import path from 'node:path'
import { App, offline, panelWindow, scaled, waitFor, work, xdotool } from './harness.js'
import { dataDir, env, laterStart } from './instance-rig.js'

// The program's resident memory in kB.
function rssOf(pid) {
  return Number(/^Rss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1])
}

// `n` of today's entries filed by the watch task from `watch` to `target`, as the log holds them.
function fullDayLog(home, watch, target, n) {
  fs.mkdirSync(dataDir(home), { recursive: true, mode: 0o700 })
  const now = Date.now()
  const lines = []
  for (let i = 0; i < n; i++) {
    const name = `earlier-${String(i).padStart(5, '0')}-a-name-of-an-ordinary-length.pdf`
    const entry = { id: crypto.randomUUID(), ts: new Date(now - (n - i) * 10).toISOString(), src: path.join(watch, name), dest: path.join(target, name), size: 1024, action: 'move', source: 'watch', reverted: false }
    lines.push(JSON.stringify(entry))
  }
  fs.writeFileSync(path.join(dataDir(home), 'archive.log.jsonl'), lines.join('\n') + '\n', { mode: 0o600 })
}

const badge = (app) => app.value('main', `const b = document.querySelector('.strip-badge'); return b ? b.textContent.trim() : ''`)

describe('memory over many arrivals', () => {
  it("200 arrivals with a full day's log: each costs far less than the day's entries sent to the page", { timeout: scaled(200_000) }, async () => {
    const home = path.join(work, 'long-run-log')
    const watch = path.join(home, 'watched')
    const target = path.join(home, 'target')
    const staging = path.join(home, 'staging')
    fs.mkdirSync(watch, { recursive: true })
    fs.mkdirSync(staging, { recursive: true })
    offline(home, ['upsert_watch_task', { task: { id: 'w', watch_path: watch, target_root: target, enabled: true, keep_original: false, classify_strategy: 'flat' } }])
    const logged = 2000
    fullDayLog(home, watch, target, logged)
    // Freed memory is used again at once, as the allocator of a release build does, instead of
    // resting in the sanitizer's quarantine: what grows is what is never given back.
    const app = new App(home, { ...env, ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1:quarantine_size_mb=0:thread_local_quarantine_size_kb=0' })
    await app.start()
    try {
      await waitFor('the day on the badge', async () => (await badge(app)) === String(logged), 30000)
      const pid = Number(xdotool('getwindowpid', (await panelWindow()).id))
      let arrived = 0
      // Spaced wider than the page's reloads of the counters, so that each filing has the page
      // read today's entries again (on a slow machine some may share a reload: fewer messages,
      // never more).
      const arrive = async (n) => {
        for (let i = 0; i < n; i++) {
          const name = `new-${arrived}.bin`
          fs.writeFileSync(path.join(staging, name), 'x'.repeat(256))
          fs.renameSync(path.join(staging, name), path.join(watch, name))
          arrived += 1
          await new Promise((r) => setTimeout(r, 300))
        }
        await waitFor(`arrival ${arrived} on the badge`, async () => (await badge(app)) === String(logged + arrived), 30000)
      }
      // The first ones fill the caches that every later one uses again.
      await arrive(20)
      const before = rssOf(pid)
      const arrivals = 200
      await arrive(arrivals)
      const after = rssOf(pid)
      const perArrival = (after - before) / arrivals
      console.log(`# RSS ${before} -> ${after} kB over ${arrivals} arrivals: ${perArrival.toFixed(1)} kB each`)
      // Today's entries are about 500 kB of text a message; each stayed in the heap before.
      assert.ok(perArrival < 100, `each arrival kept ${perArrival.toFixed(1)} kB`)
    } finally {
      await app.stop()
    }
  })
})

describe('silent local connections', () => {
  it('300 connections that never say a word: the page answers throughout and a later start hands over', async () => {
    const home = path.join(work, 'long-run-silent')
    const app = new App(home, env)
    await app.start()
    const sockets = []
    try {
      const socketPath = path.join(dataDir(home), 'instance.sock')
      assert.ok(fs.existsSync(socketPath), socketPath)
      // The page's round trips to the native side, measured in the page, each with the phase of
      // the case it fell in.
      await app.run(
        'main',
        `window.__roundTrips = []
         window.__phase = 'before'
         window.__probing = true
         ;(async () => {
           while (window.__probing) {
             const t = performance.now()
             await h.invoke('get_kivel_idle_opacity')
             window.__roundTrips.push([window.__phase, performance.now() - t])
             await new Promise((r) => setTimeout(r, 10))
           }
         })()
         return true`,
      )
      const phase = (name) => app.run('main', `window.__phase = ${JSON.stringify(name)}; return true`)
      await new Promise((r) => setTimeout(r, 1000))
      await phase('connections')
      let opened = 0
      // Each is opened and then left as it is until the program closes it.
      const open = () =>
        new Promise((resolve) => {
          const s = net.createConnection({ path: socketPath })
          sockets.push(s)
          s.on('connect', () => {
            opened += 1
            resolve()
          })
          s.on('error', () => resolve())
        })
      while (opened < 300) {
        await Promise.all(Array.from({ length: 20 }, open))
        await new Promise((r) => setTimeout(r, 20))
      }
      await phase('later start')
      const later = await laterStart(home)
      assert.equal(later.code, 0, later.stderr)
      await phase('after')
      await new Promise((r) => setTimeout(r, 500))
      const trips = await app.value('main', `window.__probing = false; return window.__roundTrips`)
      const slowest = trips.reduce((a, b) => (b[1] > a[1] ? b : a))
      const during = trips.filter(([p]) => p === 'connections' || p === 'later start')
      console.log(`# ${opened} connections opened; ${trips.length} round trips (${during.length} while they came), the slowest ${slowest[1].toFixed(1)} ms (${slowest[0]})`)
      assert.ok(during.length >= 10, `${during.length} round trips while the connections came`)
      for (const [p, ms] of trips) assert.ok(ms < scaled(100), `a round trip took ${ms.toFixed(1)} ms (${p})`)
    } finally {
      for (const s of sockets) s.destroy()
      await app.stop()
    }
  })
})
