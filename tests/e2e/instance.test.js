// One program per data folder, whatever the first one is doing and whoever else is on the
// machine: a start beside a stopped program, after a killed one, on a lock file of another user,
// and with another user on the channel. Programs run on their own (no driver).
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { gdbus, trayItem } from './dbus.js'
import { offline, scaled, visibleWindows, waitFor, work } from './harness.js'
import { dataDir, endAll, windowsWithOwners, laterStart, makeOtherUser, oldAbstractName, quit, removeOtherUser, sleep, squatter, startAt, trayPids, windowOf } from './instance-rig.js'

let other
before(() => {
  other = makeOtherUser()
})
after(() => {
  endAll()
  removeOtherUser()
})

describe('one program per data folder', () => {
  it('a start beside a stopped program ends non-zero with its line; one tray item, each file filed once', async () => {
    const home = path.join(work, 'instance-stopped')
    const watched = path.join(home, 'watched')
    const target = path.join(home, 'target')
    fs.mkdirSync(watched, { recursive: true })
    fs.mkdirSync(target, { recursive: true })
    offline(home, ['upsert_watch_task', { task: { id: 'w', watch_path: watched, target_root: target, enabled: true, keep_original: false, classify_strategy: 'flat' } }])
    const first = await startAt(home)
    const pid = first.proc.pid
    process.kill(pid, 'SIGSTOP')
    const stoppedAt = Date.now()
    let second
    try {
      second = await laterStart(home)
    } finally {
      // Stopped for 8 s in all, as with Ctrl+Z in its terminal.
      await sleep(Math.max(0, 8000 - (Date.now() - stoppedAt)))
      process.kill(pid, 'SIGCONT')
    }
    assert.notEqual(second.code, 0, second.stderr)
    assert.ok(second.took < Math.min(scaled(10000), 30000), `the second start took ${second.took} ms`)
    assert.equal(
      second.stderr.trim().split('\n').at(-1),
      `harbix: another Harbix process (pid ${pid}) holds the data folder ${dataDir(home)} and did not answer; this start ends`,
    )
    assert.deepEqual(trayPids(), [pid])

    fs.writeFileSync(path.join(watched, 'report.pdf'), 'pdf')
    await waitFor('the file filed', () => fs.existsSync(path.join(target, 'report.pdf')))
    await sleep(1500) // a second program would have filed it by now
    assert.deepEqual(fs.readdirSync(target), ['report.pdf'])
    // The command runner works beside the running program on the same folder.
    const [history] = offline(home, ['get_archive_history', {}])
    assert.deepEqual(history.map((e) => [e.action, e.src]), [['move', path.join(watched, 'report.pdf')]])
    await quit(first)
  })

  it('a start right after the first was killed works at once', async () => {
    const home = path.join(work, 'instance-killed')
    const first = await startAt(home)
    first.proc.kill('SIGKILL')
    await first.exited
    const again = await startAt(home)
    assert.doesNotMatch(again.stderr(), /this start ends/)
    await quit(again)
  })

  it('a lock file of another user is reported and the start does not go on', async () => {
    const home = path.join(work, 'instance-foreign-lock')
    const lock = path.join(dataDir(home), 'instance.lock')
    fs.mkdirSync(dataDir(home), { recursive: true, mode: 0o700 })
    fs.writeFileSync(lock, '')
    fs.chownSync(lock, other.uid, other.gid)
    // The cases before have ended their programs: none of their windows is left.
    await waitFor('no window of an earlier program', () => visibleWindows().length === 0).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(windowsWithOwners())}`)
    })
    const run = await laterStart(home)
    assert.notEqual(run.code, 0)
    assert.equal(run.stderr.trim().split('\n').at(-1), `harbix: the lock file ${lock} belongs to another user (uid ${other.uid}); this start ends`)
    assert.ok(!fs.existsSync(path.join(dataDir(home), 'config.json')))
    assert.deepEqual(windowsWithOwners(), [])
  })

  it('another user on the old name or on the channel keeps no start from running', async () => {
    const home = path.join(work, 'instance-squatted')
    const folder = dataDir(home)
    const socketPath = path.join(folder, 'instance.sock')
    // The folder made open to others by its owner, so that the other user can plant sockets.
    fs.mkdirSync(folder, { recursive: true })
    for (let p = path.dirname(folder); p.startsWith(work); p = path.dirname(p)) fs.chmodSync(p, 0o711)
    fs.chmodSync(folder, 0o777)
    const squat = squatter(other, oldAbstractName(folder, process.getuid()), socketPath)
    try {
      await squat.ready()
      await squat.plant()
      const first = await startAt(home)
      assert.doesNotMatch(first.stderr(), /this start ends/)
      // The start made the folder private before it read anything there.
      assert.match(first.stderr(), new RegExp(`harbix: the data folder ${folder} was open to others \\(mode 0777\\); it is now 0700`))
      assert.equal(fs.statSync(folder).mode & 0o777, 0o700)
      // The program took the planted socket's place: a later start is answered by it.
      gdbus(trayItem(first.proc.pid), '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', 0, 0)
      await waitFor('main hidden', () => visibleWindows().length === 0)
      const handed = await laterStart(home)
      assert.equal(handed.code, 0, handed.stderr)
      await windowOf(first.proc.pid)

      // Opened again by its owner while the program runs, a socket of the other user in the
      // program's place answers "ok" to anyone: no later start takes that for an answer, and
      // none runs beside the program.
      fs.chmodSync(folder, 0o777)
      await squat.plant()
      const later = await laterStart(home)
      assert.notEqual(later.code, 0)
      assert.match(later.stderr, new RegExp(`another Harbix process \\(pid ${first.proc.pid}\\) holds the data folder`))
      assert.deepEqual(trayPids(), [first.proc.pid])
      await quit(first)
    } finally {
      squat.stop()
    }
  })
})
