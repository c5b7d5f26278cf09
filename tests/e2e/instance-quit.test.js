// A quit from the tray while a drop is still being filed ends the program with code 0 at once:
// files that never come are not waited for, a lock that another process keeps is not waited
// for, and no file is left half filed.
import { describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { App, exitCode, offline, panelWindow, scaled, startDrag, waitFor, work, xdotool } from './harness.js'
import { clickMenu, dataDir, env, sleep } from './instance-rig.js'

const zone = (target) => ({ id: 'zone-q', name: '收件', target_path: target, color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat' })

// Drops `files` on the zone row of a program under the driver, lets `whileFiling` wait for the
// filing to be under way, then quits from the tray: {code, took} (from the quit to the end).
async function quitDuringDrop(home, files, whileFiling) {
  const app = new App(home, env)
  await app.start()
  try {
    const d = await app.in('main')
    await waitFor('the zone row', () => d.executeScript(`return !!document.querySelector('[data-zone-id="zone-q"]')`))
    const r = await d.executeScript(`const b = document.querySelector('[data-zone-id="zone-q"]').getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]`)
    const w = await panelWindow()
    const pid = Number(xdotool('getwindowpid', w.id))
    const drag = await startDrag(files, [Math.round(w.x + r[0]), Math.round(w.y + r[1])])
    await drag.release()
    await whileFiling()
    const asked = Date.now()
    clickMenu(pid, '退出')
    await waitFor('the exit code', () => exitCode() !== null, 30000)
    return { code: exitCode(), took: Date.now() - asked }
  } finally {
    await app.quit()
  }
}

describe('quit does not wait for pending filing', () => {
  it('during a drop of 10 files that are gone: exit 0 at once', async () => {
    const home = path.join(work, 'instance-quit-missing')
    const target = path.join(home, 'target')
    offline(home, ['save_zones', { zones: [zone(target)] }])
    const gone = Array.from({ length: 10 }, (_, i) => path.join(home, 'gone', `f${i}.txt`))
    // The drop's first wait for a missing file is under way by then.
    const end = await quitDuringDrop(home, gone, () => sleep(500))
    console.log(`# quit during the drop of missing files took ${end.took} ms`)
    assert.equal(end.code, '0')
    // Each missing file waits 2 s: a quit that waited for the drop would take 20 s.
    assert.ok(end.took < Math.min(scaled(3000), 15000), `the quit took ${end.took} ms`)
    assert.deepEqual(fs.existsSync(target) ? fs.readdirSync(target) : [], [])
  })

  it("while another process holds the archive log's lock: exit 0 at once, no stray file", async () => {
    const home = path.join(work, 'instance-quit-locked')
    const target = path.join(home, 'target')
    const src = path.join(home, 'in')
    fs.mkdirSync(src, { recursive: true })
    offline(home, ['save_zones', { zones: [zone(target)] }])
    const files = Array.from({ length: 10 }, (_, i) => path.join(src, `f${i}.txt`))
    for (const f of files) fs.writeFileSync(f, path.basename(f))
    // -o: the lock is flock's own, not the command's, and goes with it.
    const holder = spawn('flock', ['-o', path.join(dataDir(home), 'archive.log.jsonl.lock'), 'sleep', '600'], { stdio: 'ignore' })
    const holderEnded = new Promise((r) => holder.on('exit', r))
    let end
    try {
      // The first file is placed, and its entry waits for the lock.
      end = await quitDuringDrop(home, files, () => waitFor('a file placed', () => fs.existsSync(target) && fs.readdirSync(target).length > 0))
    } finally {
      holder.kill()
      await holderEnded
    }
    console.log(`# quit under the foreign lock took ${end.took} ms`)
    assert.equal(end.code, '0')
    // The lock is kept for 600 s.
    assert.ok(end.took < Math.min(scaled(3000), 15000), `the quit took ${end.took} ms`)
    // Every file is at its source, or filed and recorded (the records kept aside while the lock
    // was held are added by the runner's start); nothing else lies in the target.
    const [history] = offline(home, ['get_archive_history', { limit: 100 }])
    const recorded = new Set(history.map((e) => e.dest))
    const filed = fs.readdirSync(target)
    assert.ok(filed.length >= 1)
    for (const f of filed) assert.ok(recorded.has(path.join(target, f)), `${f} is recorded`)
    for (const f of files) assert.notEqual(fs.existsSync(f), filed.includes(path.basename(f)), `${f} lies in one place`)
    assert.equal(history.length, filed.length)
  })
})
