// The main panel's glass in the real program, on both ways of painting: in software
// (HARBIX_GPU=off, as on a machine without a GPU) and with acceleration (HARBIX_GPU=on, the
// software GL renderer of the rig standing in for a GPU). Screenshots of every state go to
// build/e2e-screens/glass-*.png.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { execFileSync, spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import http from 'node:http'
import path from 'node:path'
import { App, clickAtPoint, offline, panelWindow, scaled, screenshot, startDrag, visibleWindows, waitFor, work, xdotool } from './harness.js'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// The mean grey (0-255, the mean of the channels) of the card, the window's rectangle less the
// margin around the card, in every frame the screen shows for `ms` (once when 0), grabbed
// through GDK as fast as it goes: [{at, grey}].
const GREYS = `
import sys, time, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
x, y, w, h, ms = map(int, sys.argv[1:])
root = Gdk.get_default_root_window()
start = time.monotonic()
while True:
    at = (time.monotonic() - start) * 1000
    pb = Gdk.pixbuf_get_from_window(root, x, y, w, h)
    px, n, rs = pb.get_pixels(), pb.get_n_channels(), pb.get_rowstride()
    total = 0
    for row in range(h):
        line = px[row * rs: row * rs + w * n]
        total += sum(line) - (sum(line[3::4]) if n == 4 else 0)
    print(round(at), total / (w * h * 3), flush=True)
    if at >= ms:
        break
`
const greyArgs = (win, ms) => ['-c', GREYS, win.x + 20, win.y + 50, win.width - 40, win.height - 80, ms].map(String)
const parseGreys = (out) =>
  out.trim().split('\n').map((l) => {
    const [at, grey] = l.split(' ').map(Number)
    return { at, grey }
  })
const meanGrey = (win) => parseGreys(execFileSync('/usr/bin/python3', greyArgs(win, 0), { encoding: 'utf8' }))[0].grey
// Grabs for `ms`, running `then` once the first frame is grabbed.
function greysAround(win, ms, then) {
  return new Promise((resolve, reject) => {
    const grab = spawn('/usr/bin/python3', greyArgs(win, ms), { stdio: ['ignore', 'pipe', 'inherit'] })
    let out = ''
    let started = false
    grab.stdout.on('data', (d) => {
      out += d
      if (!started) {
        started = true
        then()
      }
    })
    grab.on('error', reject)
    grab.on('exit', (code) => (code === 0 ? resolve(parseGreys(out)) : reject(new Error(`the grabber ended with ${code}`))))
  })
}

// The card's grey once the screen has settled: two grabs within half a level, 300 ms apart on
// a quiet machine and more on a busy one. The window may bring a frame late, the more so painting
// on a software GL renderer, which can take longer than that to show the last frame of a
// transition.
async function settledGrey(win) {
  let last = meanGrey(win)
  return waitFor('the card settled on screen', async () => {
    await sleep(scaled(300))
    const now = meanGrey(win)
    const settled = Math.abs(now - last) < 0.5
    last = now
    return settled ? now : false
  }, 30000)
}

// How many pixels of the rectangle r ([x, y, w, h] in the window) differ between two shots.
function difference(a, b, r, fuzz = '15%') {
  const cut = (f) => {
    const out = `${f}.cut.png`
    execFileSync('convert', [f, '-crop', `${r[2]}x${r[3]}+${r[0]}+${r[1]}`, '+repage', out])
    return out
  }
  const compare = spawnSync('compare', ['-metric', 'AE', '-fuzz', fuzz, cut(a), cut(b), 'null:'], { encoding: 'utf8' })
  return Number(compare.stderr.trim())
}

const rect = async (app, selector) =>
  (await app.in('main')).executeScript(
    `const e = document.querySelector(arguments[0]); if (!e) return null
     const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height].map(Math.round)`,
    selector,
  )

// An update service on 127.0.0.1 whose package download sends its headers and one piece, then
// nothing more until the test ends: the banner stays installing.
function updateService() {
  const held = []
  const server = http.createServer((req, res) => {
    if (req.url === '/api/update/linux/x86_64/latest.json') {
      const base = `http://127.0.0.1:${server.address().port}`
      res.setHeader('content-type', 'application/json')
      res.end(
        JSON.stringify({
          version: '1.0.13',
          notes: '修复若干问题，提升稳定性',
          pub_date: '2026-12-01T10:00:00Z',
          platforms: { 'linux-x86_64': { url: `${base}/harbix-1.0.13.tar.gz`, signature: 'c2ln' } },
        }),
      )
    } else if (req.url === '/harbix-1.0.13.tar.gz') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': 1 << 20 })
      res.write(Buffer.alloc(1000, 7))
      held.push(res)
    } else {
      res.statusCode = 404
      res.end()
    }
  })
  const listening = new Promise((r) => server.listen(0, '127.0.0.1', r)).then(() => `http://127.0.0.1:${server.address().port}`)
  return {
    listening,
    close() {
      for (const res of held) res.destroy()
      server.closeAllConnections?.()
      server.close()
    },
  }
}

const zone = (id, name, target) => ({ id, name, target_path: target, color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat' })

// The GPU path stands on the software GL renderer here, which itself needs cores: with fewer
// than four it falls frames behind and starves the page (seen on 2 loaded cores), which tells
// nothing about a machine that has a GPU.
const standInStarved = os.availableParallelism() < 4

for (const gpu of ['off', 'on']) {
  const name = (state) => `glass-gpu-${gpu}-${state}`
  const skip = gpu === 'on' && standInStarved ? 'the software GL renderer that stands in for a GPU needs 4 cores or more' : false
  describe(`the glass with HARBIX_GPU=${gpu}`, { skip }, () => {
    const dir = path.join(work, `glass-${gpu}`)
    const home = path.join(dir, 'home')
    const service = updateService()
    let app
    let win

    before(async () => {
      fs.mkdirSync(path.join(dir, 'in'), { recursive: true })
      fs.writeFileSync(path.join(dir, 'in', 'a.txt'), 'a')
      fs.mkdirSync(path.join(dir, 'watched'), { recursive: true })
      offline(
        home,
        ['save_zones', { zones: [zone('zone-a', '文档', path.join(dir, 'docs')), zone('zone-b', '图片', path.join(dir, 'pics'))] }],
        ['upsert_watch_task', { task: { id: 'watch-1', watch_path: path.join(dir, 'watched'), target_root: path.join(dir, 'sorted'), enabled: true, keep_original: false, classify_strategy: 'flat' } }],
        ['save_main_window_size', { width: 300, height: 480 }],
      )
      const env = { HARBIX_GPU: gpu, HARBIX_SERVICE_URL: await service.listening, NO_PROXY: '127.0.0.1' }
      // A machine under a heavy load may keep the three pages from being ready within the
      // harness's wait; the second start finds its caches warm.
      const first = new App(home, env)
      try {
        app = await first.start()
      } catch (e) {
        console.log(`# first start: ${e.message}`)
        await first.stop().catch(() => {})
        app = await new App(home, env).start()
      }
      win = await panelWindow()
      await waitFor('the zones, the strip and the banner', async () =>
        (await app.in('main')).executeScript(`return !!document.querySelector('[data-zone-id] + [data-zone-id]') && !!document.querySelector('.watch-strip') && !!document.querySelector('.update-banner')`),
      )
    })
    after(async () => {
      await app?.stop().catch(() => {})
      service.close()
    })

    it('tells the page how it paints', async () => {
      const mark = await (await app.in('main')).executeScript('return [window.__HARBIX__.endlessAnimations, document.documentElement.dataset.endlessAnimations ?? null]')
      assert.deepEqual(mark, gpu === 'on' ? [true, null] : [false, 'off'])
    })

    it('fades the card to its idle look without a frame darker than the hovered card', async () => {
      // Hovered, then settled. The page takes the hover at once, but the screen may show it a good
      // while later (the software GL renderer that stands in for a GPU draws a frame in 50 to
      // 400 ms and more under load, and a grab in between reads the card as it was): the hovered
      // grey is read once the screen shows the card lifted from its idle look.
      const away = () => xdotool('mousemove', win.x + win.width + 200, win.y + win.height + 100)
      const isHovered = async () => (await app.in('main')).executeScript(`return document.querySelector('.kivel-card').classList.contains('kivel-hovered')`)
      away()
      await waitFor('the card at rest', async () => !(await isHovered()))
      const idle = await settledGrey(win)
      xdotool('mousemove', win.x + Math.round(win.width / 2), win.y + 24)
      await waitFor('the hovered card', isHovered)
      await waitFor('the hovered card on screen', () => meanGrey(win) < idle - 5, 30000)
      const hovered = await settledGrey(win)
      screenshot(name('hovered'), win)
      // Away: every frame the screen shows in the next 700 ms, more on a busy machine (a software
      // GL renderer keeps the X server so busy that a grab takes far longer there).
      const frames = await greysAround(win, scaled(700), away)
      const rest = await settledGrey(win)
      screenshot(name('idle'), win)
      const darkest = frames.reduce((a, b) => (b.grey < a.grey ? b : a))
      console.log(`# ${gpu}: hovered ${hovered.toFixed(1)}, at rest ${rest.toFixed(1)}, ${frames.length} frames: ${frames.map((f) => `${f.at}:${f.grey.toFixed(1)}`).join(' ')}`)
      assert.ok(frames.length >= (gpu === 'on' ? 2 : 10), `${frames.length} frames`)
      assert.ok(rest > hovered + 5, `at rest ${rest} is lighter than hovered ${hovered}`)
      // A shot may catch the window mid-draw; one grey level is noise.
      assert.ok(darkest.grey >= hovered - 1, `the frame at ${darkest.at} ms reads ${darkest.grey}, the hovered card ${hovered}`)
    })

    it('draws no text of the footer through the update banner', async () => {
      const d = await app.in('main')
      const banner = await rect(app, '.update-banner')
      const add = await rect(app, '.footer-add')
      // The footer's "添加" lies under the banner.
      assert.ok(add[1] + add[3] > banner[1] && add[1] < banner[1] + banner[3], `footer ${add} under banner ${banner}`)
      xdotool('mousemove', win.x + Math.round(win.width / 2), win.y + 24)
      await app.settled('main')
      // Where the footer's text lies under the banner, the banner looks the same with or without it.
      const under = [add[0], Math.max(add[1], banner[1]), add[2], Math.min(add[1] + add[3], banner[1] + banner[3]) - Math.max(add[1], banner[1])]
      // The screen settled: two shots in a row alike there.
      const settledShot = async (state) => {
        let previous = screenshot(name(state), win)
        return waitFor(`the ${state} shot settled`, () => {
          const file = path.join(dir, `${state}-${Date.now()}.png`)
          fs.copyFileSync(screenshot(name(state), win), file)
          const alike = difference(file, previous, under, '3%') === 0
          previous = file
          return alike ? file : false
        }, 30000)
      }
      // A loaded machine may show a frame late: the pair is shot again, up to three times, and
      // text drawn sharp through the banner shows in every pair.
      let differing
      for (let attempt = 0; attempt < 3; attempt++) {
        const withText = await settledShot('banner')
        await d.executeScript(`document.querySelector('.footer-add').style.visibility = 'hidden'`)
        const withoutText = await settledShot('banner-no-footer')
        await d.executeScript(`document.querySelector('.footer-add').style.visibility = ''`)
        differing = difference(withText, withoutText, under)
        if (differing <= 10) break
      }
      assert.ok(differing <= 10, `${differing} pixels of the footer's text show through the banner`)
    })

    it('shows a moving scan bar or a full still track while the download runs', async () => {
      const d = await app.in('main')
      await d.executeScript(`document.querySelector('.update-banner button').click()`)
      await waitFor('the scan bar', () => rect(app, '.progress-scan'))
      const track = await rect(app, '.update-banner .progress-scan')
      const trackParent = await d.executeScript(`const b = document.querySelector('.progress-scan').parentElement.getBoundingClientRect(); return [b.left, b.width].map(Math.round)`)
      const positions = []
      for (let i = 0; i < 6; i++) {
        positions.push(await d.executeScript(`return Math.round(document.querySelector('.progress-scan').getBoundingClientRect().left)`))
        await sleep(130)
      }
      const anim = await d.executeScript(`const s = getComputedStyle(document.querySelector('.progress-scan')); const dot = getComputedStyle(document.querySelector('.update-dot')); return [s.animationName, dot.animationName]`)
      screenshot(name('installing'), win)
      if (gpu === 'on') {
        assert.match(anim[0], /^progress-scan/)
        assert.ok(new Set(positions).size > 2, `the bar moves: ${positions}`)
        assert.notEqual(anim[1], 'none', 'the dot breathes')
      } else {
        assert.deepEqual(anim, ['none', 'none'])
        assert.deepEqual([track[0], track[2]], trackParent, 'the bar fills its track')
        assert.equal(new Set(positions).size, 1)
        // A dim track: its colour is far from the full accent.
        assert.equal(await d.executeScript(`return getComputedStyle(document.querySelector('.progress-scan')).opacity`), '0.35')
      }
    })

    it('lights the card glow within 100 ms of a drag over a row on a loaded machine, and keeps it', async () => {
      const d = await app.in('main')
      // Stamps of the page's frames: when the card turned to its drag look, when the glow's canvas
      // first held a bitmap, and every frame after in which it held none.
      await d.executeScript(`window.__glow = { ready: null, lit: null, dark: 0 }
        const card = document.querySelector('.kivel-card')
        const c = document.querySelector('.card-glow')
        const look = () => {
          const now = performance.now()
          if (!card.classList.contains('kivel-ready')) return
          if (window.__glow.ready === null) window.__glow.ready = now
          if (c.width > 0) { if (window.__glow.lit === null) window.__glow.lit = now }
          else if (window.__glow.lit !== null) window.__glow.dark++
        }
        // The canvas's size is its attribute: a bitmap shown sets it, a release clears it.
        new MutationObserver(look).observe(card, { attributes: true, subtree: true, attributeFilter: ['class', 'width'] })`)
      // As many busy processes as the cores this run may use.
      const stress = spawn('stress', ['--cpu', String(os.availableParallelism())], { stdio: 'ignore' })
      let drag
      try {
        await sleep(500)
        const row = await rect(app, '[data-zone-id="zone-a"]')
        drag = await startDrag([path.join(dir, 'in', 'a.txt')], [win.x + row[0] + Math.round(row[2] / 2), win.y + row[1] + Math.round(row[3] / 2)])
        await waitFor('the active row', async () => (await rect(app, '.zone-active')) !== null).catch(async (e) => {
          // What the page had of the drag, to tell a lost position from a slow page.
          const cursor = await app.value('main', `return await h.invoke('get_cursor_pos', {})`).catch((c) => `${c}`)
          const page = await d.executeScript(`return { dragging: document.querySelectorAll('.zone-dragging').length, at: arguments[0] && document.elementFromPoint(arguments[0][0], arguments[0][1])?.outerHTML?.slice(0, 120) }`, Array.isArray(cursor) ? cursor : null)
          screenshot(name('drag-unlit'), win)
          throw new Error(`${e.message}; the source said ${drag.lines.join(',')}; row ${JSON.stringify(row)} in ${JSON.stringify(win)}; the cursor ${JSON.stringify(cursor)}; the page ${JSON.stringify(page)}`)
        })
        await sleep(1500)
        const glow = await d.executeScript('return window.__glow')
        screenshot(name('drag'), win)
        // The pill beside the gear at this width (300 px): never touching it.
        const pill = await waitFor('the pill', () => rect(app, '.title-pill'))
        const gear = await rect(app, '.title-btn[title="设置"]')
        drag.moveTo([win.x + win.width + 200, win.y + 50])
        await drag.release()
        drag = null
        console.log(`# ${gpu}: glow ${JSON.stringify(glow)}`)
        console.log(execFileSync('ps', ['-eo', 'pcpu,rss,comm', '--sort=-pcpu'], { encoding: 'utf8' }).split('\n').slice(0, 8).map((l) => `# ${l}`).join('\n'))
        assert.ok(glow.ready !== null && glow.lit !== null, JSON.stringify(glow))
        assert.ok(glow.lit - glow.ready <= 100, `the glow came ${glow.lit - glow.ready} ms after the drag look`)
        assert.equal(glow.dark, 0, 'the glow stays while the drag is on')
        assert.ok(pill[0] + pill[2] < gear[0], `the pill ${pill} keeps off the gear ${gear}`)
      } finally {
        stress.kill()
        // A case that failed mid-drag lets the button go, or the next case's clicks go nowhere.
        if (drag) await drag.release().catch(() => {})
      }
    })

    it('opens the settings with a real click on the gear at the narrowest width', async () => {
      xdotool('windowsize', win.id, 260, 480)
      await waitFor('the panel at 260 px', async () => (await panelWindow()).width === 260)
      const w = await panelWindow()
      await app.settled('main')
      const gear = await rect(app, '.title-btn[title="设置"]')
      const title = await rect(app, '.title-centre')
      screenshot(name('narrow'), w)
      assert.ok(title[0] + title[2] <= gear[0], `the title ${title} ends before the gear ${gear}`)
      await clickAtPoint(w.x + gear[0] + Math.round(gear[2] / 2), w.y + gear[1] + Math.round(gear[3] / 2))
      await waitFor('the settings window', () => visibleWindows().some((v) => v.title === '设置'))
      screenshot(name('settings'))
    })
  })
}
