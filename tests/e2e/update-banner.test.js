// The update banner and the download's progress in the real program, against an update service
// on 127.0.0.1. The package's signature is made with a key minisign makes for the run, but for
// another file: every installation downloads the whole package and then fails its check, so
// nothing is replaced. The service sends each piece of the package only when the test asks, so
// the page's state between the pieces can be seen.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { App, mainWindow, offline, screenshot, visibleWindows, waitFor, work } from './harness.js'

const dir = path.join(work, 'update-banner')
const PIECES = [300, 300, 400]
const body = Buffer.alloc(1000, 7)
const MISMATCH = '更新失败: The update signature does not match the package'

// The started downloads, each handed to the test that waits for it.
let onDownload = null
const nextDownload = () => new Promise((resolve) => (onDownload = resolve))
function servePackage(res) {
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length })
  res.flushHeaders()
  let piece = 0
  let offset = 0
  const download = {
    // Sends the next piece; the last one ends the response.
    send() {
      const end = offset + PIECES[piece++]
      const last = end === body.length
      res[last ? 'end' : 'write'](body.subarray(offset, end))
      offset = end
    },
  }
  const taker = onDownload
  onDownload = null
  taker?.(download)
}

let base
let signature
const server = http.createServer((req, res) => {
  if (req.url === '/api/update/linux/x86_64/latest.json') {
    res.setHeader('content-type', 'application/json')
    res.end(
      JSON.stringify({
        version: '1.0.13',
        notes: '修复若干问题',
        pub_date: '2026-12-01T10:00:00Z',
        platforms: { 'linux-x86_64': { url: `${base}/harbix-1.0.13.tar.gz`, signature } },
      }),
    )
  } else if (req.url === '/harbix-1.0.13.tar.gz') {
    servePackage(res)
  } else {
    res.statusCode = 404
    res.end()
  }
})

let app
before(async () => {
  fs.mkdirSync(dir, { recursive: true })
  const other = path.join(dir, 'other.tar.gz')
  fs.writeFileSync(other, 'another package')
  execFileSync('minisign', ['-G', '-W', '-p', path.join(dir, 'k.pub'), '-s', path.join(dir, 'k.sec')])
  execFileSync('minisign', ['-S', '-s', path.join(dir, 'k.sec'), '-m', other, '-t', 'e2e'])
  signature = fs.readFileSync(`${other}.minisig`).toString('base64')
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  base = `http://127.0.0.1:${server.address().port}`
  // A zone with a target: a fresh data folder would open the first-run wizard over the banner.
  const home = path.join(work, 'home-update')
  const zone = { id: 'zone-out', name: '收件', target_path: path.join(dir, 'out'), color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat' }
  offline(home, ['save_zones', { zones: [zone] }])
  app = await new App(home, {
    HARBIX_SERVICE_URL: base,
    HARBIX_TEST_UPDATER_PUBLIC_KEY: fs.readFileSync(path.join(dir, 'k.pub')).toString('base64'),
    NO_PROXY: '127.0.0.1',
  }).start()
})
after(async () => {
  // The driver's end of session does not end the program here: the page ends it.
  await app?.stop().catch(() => {})
  server.closeAllConnections?.()
  server.close()
})

const banner = async () => {
  const d = await app.in('main')
  return d.executeScript(`const b = document.querySelector('.update-banner')
    const button = b && b.querySelector('button')
    return b && { title: b.querySelector('.update-title').textContent, line: b.querySelector('.update-line').textContent,
                  button: button.textContent, disabled: button.disabled, red: b.querySelector('.update-line').classList.contains('text-red-400'),
                  breathing: b.querySelector('.update-dot').classList.contains('dot-breathing'), track: !!b.querySelector('.progress-scan') }`)
}
const bannerWhen = (what, test) =>
  waitFor(what, async () => {
    const b = await banner()
    return b && test(b) ? b : false
  })

// The banner's line as the screen shows it: its rectangle cut from the shot `file` of the main
// window, with how many of its pixels differ from the same cut of `other`.
async function lineDifference(file, other) {
  const r = await (await app.in('main')).executeScript(`const r = document.querySelector('.update-line').getBoundingClientRect()
    return [r.width, r.height, r.left, r.top].map(Math.round)`)
  const cut = (f) => {
    const out = path.join(dir, `line-${path.basename(f)}`)
    execFileSync('convert', [f, '-crop', `${r[0]}x${r[1]}+${r[2]}+${r[3]}`, '+repage', out])
    return out
  }
  const compare = spawnSync('compare', ['-metric', 'AE', '-fuzz', '3%', cut(file), cut(other), 'null:'], { encoding: 'utf8' })
  return Number(compare.stderr.trim())
}

describe('the update banner', () => {
  it('appears for an available update; an installation shows its progress, then its error until dismissed', async () => {
    const offered = { title: '新版本 v1.0.13', line: '修复若干问题', button: '更新', disabled: false, red: false, breathing: false, track: false }
    assert.deepEqual(await waitFor('the banner', banner), offered)
    // Its first frame as the window draws it whole: a loaded machine may bring that frame later
    // than a shot's wait, so two shots in a row must show the line alike.
    let shots = 0
    let previous
    const first = await waitFor('the banner drawn whole', async () => {
      const shot = path.join(dir, `banner-${++shots}.png`)
      fs.copyFileSync(screenshot('main-update-banner', await mainWindow()), shot)
      const alike = previous && (await lineDifference(shot, previous)) === 0
      previous = shot
      return alike ? shot : false
    })

    const started = nextDownload()
    await (await app.in('main')).executeScript(`document.querySelector('.update-banner button').click()`)
    const download = await started
    const installing = await bannerWhen('the installing banner', (b) => b.disabled)
    assert.deepEqual(installing, { ...offered, button: '安装中…', disabled: true, breathing: true, track: true })
    screenshot('main-update-installing', await mainWindow())

    for (const _ of PIECES) download.send()
    const failed = await bannerWhen('the failed installation', (b) => b.red)
    assert.deepEqual(failed, { ...offered, line: MISMATCH, button: '关闭', red: true })
    screenshot('main-update-failed', await mainWindow())

    await (await app.in('main')).executeScript(`document.querySelector('.update-banner button').click()`)
    assert.deepEqual(await bannerWhen('the update offered again', (b) => b.button === '更新'), offered)
    // The line has shown the progress and the error since: drawn again (the dot beside it pulses,
    // so the window's fresh frame may take a moment), it looks as it did first, none of those
    // texts left under it.
    let differing
    await waitFor('the line looking as it did first', async () => {
      differing = await lineDifference(screenshot('main-update-offered-again', await mainWindow()), first)
      return differing === 0
    }).catch(() => assert.fail(`${differing} pixels of the line differ from its first frame`))
  })
})

describe('the settings page during an installation', () => {
  it('shows each piece of the download as a percentage, 100 % once it is complete, then the error', async () => {
    await app.run('main', `return await h.invoke('show_settings_window', {})`)
    const settingsWindow = await waitFor('the settings window on screen', () => visibleWindows().find((w) => w.title === '设置'))
    const d = await app.in('settings')
    // Every state the update row shows, in order; the confirmation is answered yes.
    await d.executeScript(`window.__confirms = []
      window.confirm = (text) => { window.__confirms.push(text); return true }
      const row = document.querySelector('.update-row')
      const states = (window.__updateStates = [])
      const state = () => {
        const fill = row.querySelector('.progress-fill')
        const error = row.querySelector('.update-error')
        if (fill) return fill.style.width + ' ' + row.querySelector('.progress-track + span').textContent
        return error ? error.textContent : null
      }
      new MutationObserver(() => {
        const s = state()
        if (s !== null && s !== states[states.length - 1]) states.push(s)
      }).observe(row, { subtree: true, childList: true, characterData: true, attributes: true })`)
    const states = () => d.executeScript('return window.__updateStates')
    const shown = (what) => waitFor(`"${what}"`, async () => (await states()).includes(what))

    const started = nextDownload()
    await d.executeScript(`const b = document.querySelector('.update-row .check-button'); b.scrollIntoView({ block: 'center' }); b.click()`)
    const download = await started
    await shown('0% 准备下载…')
    for (const percent of [30, 60, 99]) {
      download.send()
      await shown(`${percent}% 下载中 ${percent}%`)
      if (percent === 60) screenshot('settings-update-progress', settingsWindow)
    }
    await shown(MISMATCH)
    assert.deepEqual(await states(), ['0% 准备下载…', '30% 下载中 30%', '60% 下载中 60%', '99% 下载中 99%', '100% 安装中…', MISMATCH])
    assert.deepEqual(await d.executeScript('return window.__confirms'), ['检测到新版本 v1.0.13，是否立即下载并安装？'])
    screenshot('settings-update-failed', settingsWindow)
  })
})
