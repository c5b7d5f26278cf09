// What a start leaves on disk: launch at login names the executable recorded at start even after
// an upgrade replaced the file; a plain start writes no settings file, with or without one, and
// a stored size stays exactly as stored; a resize with the grip is still saved.
import { after, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { offline, waitFor, work, xdotool } from './harness.js'
import { clickMenu, dataDir, endAll, quit, sleep, startAt, storedSettings, windowGeometry } from './instance-rig.js'

after(endAll)

// The panel of `run` once the start has given it `size`.
const sizedPanel = (run, [width, height]) =>
  waitFor(`the panel at ${width} x ${height}`, () => {
    const w = windowGeometry(run.proc.pid)
    return w && w.width === width && w.height === height ? w : false
  })

describe('launch at login after an upgrade', () => {
  it('names the path recorded at start after the executable was replaced', async () => {
    const home = path.join(work, 'instance-upgrade')
    const bin = path.join(work, 'upgrade-bin')
    const exe = path.join(bin, 'harbix')
    const entry = path.join(home, '.config/autostart/Harbix.desktop')
    fs.mkdirSync(bin, { recursive: true })
    fs.copyFileSync(process.env.HARBIX_E2E_BIN, exe)
    fs.chmodSync(exe, 0o755)
    const run = await startAt(home, exe)
    try {
      await waitFor('the entry written at start', () => fs.existsSync(entry))
      // As a package upgrade does: the new file written beside, then renamed over the old.
      fs.copyFileSync(process.env.HARBIX_E2E_BIN, `${exe}.new`)
      fs.chmodSync(`${exe}.new`, 0o755)
      fs.renameSync(`${exe}.new`, exe)
      assert.match(fs.readlinkSync(`/proc/${run.proc.pid}/exe`), / \(deleted\)$/)
      clickMenu(run.proc.pid, '开机自动启动')
      await waitFor('the entry removed', () => !fs.existsSync(entry))
      clickMenu(run.proc.pid, '开机自动启动')
      await waitFor('the entry written again', () => fs.existsSync(entry))
      assert.equal(fs.readFileSync(entry, 'utf8').match(/^Exec=(.*)$/m)[1], `"${exe}"`)
    } finally {
      await quit(run)
      fs.rmSync(bin, { recursive: true, force: true })
    }
  })
})

describe('a start writes nothing', () => {
  it('no settings file, one that cannot be deciphered, a stored 300.5 × 512.25: all as they were after 10 s', async () => {
    const cases = [
      { name: 'no settings file', seed: () => {} },
      {
        name: 'a file enciphered on another machine',
        seed: (home) => {
          fs.mkdirSync(dataDir(home), { recursive: true, mode: 0o700 })
          fs.writeFileSync(path.join(dataDir(home), 'config.json'), 'HX1:' + Buffer.from('from another machine').toString('base64'))
        },
      },
      { name: 'a stored size with fractions', seed: (home) => offline(home, ['save_main_window_size', { width: 300.5, height: 512.25 }]), size: [301, 512] },
    ]
    // The three programs run at once, each on its own data folder.
    const runs = []
    try {
      for (const [i, c] of cases.entries()) {
        const home = path.join(work, `instance-quiet-${i}`)
        c.seed(home)
        runs.push({ c, home, before: storedSettings(home), run: await startAt(home) })
      }
      for (const { c, run } of runs) if (c.size) await sizedPanel(run, c.size)
      await sleep(10000) // what the starts did in their first seconds
      for (const { c, home, before } of runs) assert.deepEqual(storedSettings(home), before, c.name)
    } finally {
      for (const { run } of runs) await quit(run)
    }
    for (const { c, home, before } of runs) assert.deepEqual(storedSettings(home), before, `${c.name}, after the quit`)
  })

  it('a resize with the grip still saves the new size', async () => {
    const home = path.join(work, 'instance-quiet-grip')
    offline(home, ['save_main_window_size', { width: 300.5, height: 512.25 }])
    const before = storedSettings(home)
    const run = await startAt(home)
    const win = await sizedPanel(run, [301, 512])
    // Inside the grip's rounded outer corner. The page may still be loading: the drag is
    // tried again until the panel grows.
    const from = [win.x + win.width - 12, win.y + win.height - 12]
    const steps = []
    for (let i = 1; i <= 6; i++) steps.push('mousemove', from[0] + i * 8, from[1] + i * 10, 'sleep', '0.03')
    const grownPanel = () => {
      const w = windowGeometry(run.proc.pid)
      return w && w.width >= win.width + 40 ? w : false
    }
    let grown = false
    for (let attempt = 0; attempt < 10 && !grown; attempt++) {
      xdotool('mousemove', ...from, 'sleep', '0.3', 'mousedown', '1', 'sleep', '0.1', ...steps, 'sleep', '0.2', 'mouseup', '1')
      xdotool('mousemove', 50, 50)
      grown = await waitFor('main grown', grownPanel, 2000).catch(() => false)
    }
    assert.ok(grown, 'the grip grew the panel')
    await waitFor('the size saved', () => JSON.stringify(storedSettings(home)) !== JSON.stringify(before))
    await quit(run)
    const again = await startAt(home)
    await sizedPanel(again, [grown.width, grown.height])
    await quit(again)
  })
})
