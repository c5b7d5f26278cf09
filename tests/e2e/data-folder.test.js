// The data folder beside other processes and hostile files, in the real program: an undo in the
// command runner whose copy back takes long holds up none of the program's filings; a quit while
// another process keeps the log's lock ends at once and keeps the record for the next start; what
// a process killed in the middle of a save leaves is gone at the next start; a settings file that
// leads to /dev/zero and a log that leads to another file are neither read nor written through.
import { describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { App, exitCode, homeEnv, invokeTool, offline, panelWindow, scaled, waitFor, work, xdotool } from './harness.js'
import { clickMenu, dataDir, sleep } from './instance-rig.js'

const slowCalls = process.env.HARBIX_E2E_SLOW_CALLS

const watchTask = (watched, target) => ({
  id: 'task-d', watch_path: watched, target_root: target, enabled: true, keep_original: false, classify_strategy: 'flat',
})

const entryLine = (e) =>
  JSON.stringify({ id: e.id, ts: '2024-03-05T00:00:00Z', src: e.src, dest: e.dest, size: e.size ?? 1, action: 'move', source: 'zone', reverted: false })

// The command runner on `home` with `requests`, one file-system call slowed by the preload as
// `slow` says ({call, target, until, mark}): {proc, done (a promise of {code, signal, out})}.
function slowRunner(home, requests, slow) {
  const proc = spawn(invokeTool, [], {
    env: {
      ...homeEnv(home),
      LD_PRELOAD: slowCalls,
      // The preload comes before the sanitizer's runtime.
      ASAN_OPTIONS: 'verify_asan_link_order=0:detect_leaks=0',
      HARBIX_SLOW_CALL: slow.call,
      HARBIX_SLOW_TARGET: slow.target,
      HARBIX_SLOW_SECONDS: '600',
      HARBIX_SLOW_MARK: slow.mark,
      ...(slow.until ? { HARBIX_SLOW_UNTIL: slow.until } : {}),
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  let out = ''
  proc.stdout.on('data', (d) => (out += d))
  const done = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal, out })))
  proc.stdin.end(requests.map(([cmd, args = {}]) => JSON.stringify({ cmd, args })).join('\n') + '\n')
  return { proc, done }
}

const programPid = async () => Number(xdotool('getwindowpid', (await panelWindow()).id))
const invoke = async (app, cmd, args = {}) => app.run('main', `return await h.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`)
const names = (folder) => (fs.existsSync(folder) ? fs.readdirSync(folder).sort() : [])
const temporaries = (home) => names(dataDir(home)).filter((n) => n.startsWith('.harbix-tmp-'))
const setAside = (home) => names(dataDir(home)).filter((n) => n.startsWith('archive.log.jsonl.aside-'))

// Another process that holds the flock of `file` until release(): one process alone, so that its
// end lets the lock go.
async function holdLock(file) {
  const proc = spawn('python3', ['-c', 'import fcntl, sys, time\nf = open(sys.argv[1], "a")\nfcntl.flock(f, fcntl.LOCK_EX)\nprint("held", flush=True)\ntime.sleep(600)', file], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  let said = ''
  proc.stdout.on('data', (d) => (said += d))
  const ended = new Promise((r) => proc.on('exit', r))
  await waitFor('the lock held', () => said.includes('held'), 30000)
  return {
    release: async () => {
      proc.kill('SIGKILL')
      await ended
    },
  }
}

// Quits the program from the tray: {code, took} from the click to its exit code.
async function quitFromTray(pid) {
  const asked = Date.now()
  clickMenu(pid, '退出')
  await waitFor('the exit code', () => exitCode() !== null, 30000)
  return { code: exitCode(), took: Date.now() - asked }
}

describe('the archive log between processes', () => {
  it('an undo copying back for over 10 s holds up none of the watch task\'s 20 filings', async (t) => {
    const home = path.join(work, 'data-undo')
    const watched = path.join(home, 'in')
    const target = path.join(home, 'filed')
    const shm = fs.mkdtempSync('/dev/shm/harbix-e2e-')
    try {
      if (fs.statSync(shm).dev === fs.statSync(work).dev) return t.skip('/dev/shm is on the same file system')
      fs.mkdirSync(watched, { recursive: true })
      offline(home, ['upsert_watch_task', { task: watchTask(watched, target) }])
      const far = { id: 'far-1', src: path.join(home, 'back', 'far.bin'), dest: path.join(shm, 'far.bin'), size: 300000 }
      fs.writeFileSync(far.dest, Buffer.alloc(far.size, 'f'))
      fs.writeFileSync(path.join(dataDir(home), 'archive.log.jsonl'), entryLine(far) + '\n')
      const app = new App(home)
      await app.start()
      try {
        const mark = path.join(home, 'copy-held')
        const release = path.join(home, 'copy-released')
        // The copy back is held just before it takes its name at the source.
        const undo = slowRunner(home, [['undo_archive', { id: far.id }]], { call: 'link', target: '/back/far.bin', mark, until: release })
        await waitFor('the undo in its copy', () => fs.existsSync(mark), 30000)
        const held = Date.now()
        for (let i = 0; i < 20; i++) fs.writeFileSync(path.join(watched, `f${i}.txt`), `file ${i}`)
        const recorded = async () => {
          const r = await invoke(app, 'get_archive_history', { limit: 100 })
          return r.value && r.value.filter((e) => e.source === 'watch').length === 20
        }
        await waitFor('20 records while the copy is held', recorded, 60000)
        assert.equal(undo.proc.exitCode, null, 'the undo is still copying')
        console.log(`# 20 filings recorded ${Date.now() - held} ms into the held copy`)
        // Held past the wait an append would once give another process's lock.
        await sleep(Math.max(0, 10500 - (Date.now() - held)))
        fs.writeFileSync(release, '')
        const end = await undo.done
        assert.equal(end.code, 0)
        assert.equal(end.out.trim(), '{"ok":true,"value":null}')

        const history = (await invoke(app, 'get_archive_history', { limit: 100 })).value
        assert.equal(history.length, 21)
        assert.deepEqual(history.filter((e) => e.source === 'watch').map((e) => path.basename(e.src)).sort(),
          Array.from({ length: 20 }, (_, i) => `f${i}.txt`).sort())
        const undone = history.find((e) => e.id === far.id)
        assert.equal(undone.reverted, true)
        assert.equal(fs.statSync(far.src).size, far.size)
        assert.ok(!fs.existsSync(far.dest))
      } finally {
        await app.stop()
      }
    } finally {
      fs.rmSync(shm, { recursive: true, force: true })
    }
  })

  it("a quit while another process keeps the log's lock ends at once; the next start records the filing", async () => {
    const home = path.join(work, 'data-quit')
    const watched = path.join(home, 'in')
    const target = path.join(home, 'filed')
    fs.mkdirSync(watched, { recursive: true })
    offline(home, ['upsert_watch_task', { task: watchTask(watched, target) }])
    const log = path.join(dataDir(home), 'archive.log.jsonl')
    fs.writeFileSync(log, '')
    const holder = await holdLock(`${log}.lock`)
    let end
    const app = new App(home)
    try {
      await app.start()
      const pid = await programPid()
      fs.writeFileSync(path.join(watched, 'report.pdf'), 'pdf')
      // Filed, and its record waits for the lock.
      await waitFor('the file filed', () => fs.existsSync(path.join(target, 'report.pdf')), 30000)
      await sleep(300)
      end = await quitFromTray(pid)
    } finally {
      await app.quit()
      await holder.release()
    }
    console.log(`# the quit under the foreign lock took ${end.took} ms`)
    assert.equal(end.code, '0')
    // A second for the quit itself, as much again for the tray's click and the launcher's report.
    assert.ok(end.took < scaled(2000), `the quit took ${end.took} ms`)
    assert.equal(fs.readFileSync(log, 'utf8'), '', 'nothing written under the other\'s lock')
    assert.equal(setAside(home).length, 1)

    const next = new App(home)
    await next.start()
    try {
      const history = (await invoke(next, 'get_archive_history', {})).value
      assert.deepEqual(history.map((e) => [e.src, e.dest]), [[path.join(watched, 'report.pdf'), path.join(target, 'report.pdf')]])
      assert.deepEqual(setAside(home), [])
    } finally {
      await next.stop()
    }
  })
})

describe('the data folder after a kill', () => {
  const cases = [
    {
      what: "a save's temporary before its rename over config.json",
      target: '/config.json',
      requests: () => [['save_zones', { zones: [] }]],
    },
    {
      what: "an undo's rewrite before its rename over the log",
      target: '/archive.log.jsonl',
      requests: (home) => {
        const e = { id: 'u-1', src: path.join(home, 'back', 'a.txt'), dest: path.join(home, 'archive', 'a.txt') }
        fs.mkdirSync(path.dirname(e.dest), { recursive: true })
        fs.writeFileSync(e.dest, 'a')
        fs.writeFileSync(path.join(dataDir(home), 'archive.log.jsonl'), entryLine(e) + '\n')
        return [['undo_archive', { id: e.id }]]
      },
    },
  ]
  for (const [n, c] of cases.entries()) {
    it(`${c.what}: the next start leaves no temporary`, async () => {
      const home = path.join(work, `data-kill-${n}`)
      offline(home, ['save_zones', { zones: [] }])
      const requests = c.requests(home)
      const before = Object.fromEntries(['config.json', 'archive.log.jsonl'].map((f) => [f, fs.existsSync(path.join(dataDir(home), f)) ? fs.readFileSync(path.join(dataDir(home), f)) : null]))
      const mark = path.join(home, 'rename-held')
      const run = slowRunner(home, requests, { call: 'rename', target: c.target, mark })
      await waitFor('the rename held', () => fs.existsSync(mark), 30000)
      run.proc.kill('SIGKILL')
      await run.done
      assert.equal(temporaries(home).length, 1, `left: ${names(dataDir(home))}`)

      const app = new App(home)
      await app.start()
      try {
        assert.deepEqual(temporaries(home), [])
        for (const [f, bytes] of Object.entries(before)) {
          if (bytes) assert.ok(fs.readFileSync(path.join(dataDir(home), f)).equals(bytes), `${f} as it was`)
        }
      } finally {
        await app.stop()
      }
    })
  }
})

describe('data files that are not the user\'s own regular files', () => {
  it('config.json a link to /dev/zero: the program starts on the defaults, its memory bounded, the link left alone', async () => {
    const home = path.join(work, 'data-zero')
    fs.mkdirSync(dataDir(home), { recursive: true, mode: 0o700 })
    const config = path.join(dataDir(home), 'config.json')
    fs.symlinkSync('/dev/zero', config)
    const app = new App(home)
    await app.start()
    try {
      const pid = await programPid()
      const zones = (await invoke(app, 'get_zones')).value
      assert.deepEqual(zones.map((z) => z.id), ['zone-1', 'zone-2'])
      const peakKiB = Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1])
      console.log(`# peak resident size ${Math.round(peakKiB / 1024)} MiB`)
      assert.ok(peakKiB < 1024 * 1024, `peak ${peakKiB} KiB`)
      assert.equal(fs.readlinkSync(config), '/dev/zero')
    } finally {
      await app.stop()
    }
    assert.equal(fs.readlinkSync(config), '/dev/zero')
  })

  it('the log a link to another file of the user\'s: nothing is appended there, the queries say why', async () => {
    const home = path.join(work, 'data-log-link')
    const watched = path.join(home, 'in')
    const target = path.join(home, 'filed')
    fs.mkdirSync(watched, { recursive: true })
    offline(home, ['upsert_watch_task', { task: watchTask(watched, target) }])
    const notes = path.join(home, 'notes.txt')
    fs.writeFileSync(notes, 'my notes\n')
    const log = path.join(dataDir(home), 'archive.log.jsonl')
    fs.symlinkSync(notes, log)
    const app = new App(home)
    await app.start()
    try {
      fs.writeFileSync(path.join(watched, 'a.pdf'), 'a')
      await waitFor('the file filed', () => fs.existsSync(path.join(target, 'a.pdf')), 30000)
      const history = await invoke(app, 'get_archive_history', {})
      assert.equal(history.error, '读日志失败: 归档日志不是普通文件')
      const undo = await invoke(app, 'undo_archive', { id: 'x' })
      assert.equal(undo.error, '读日志失败: 归档日志不是普通文件')
    } finally {
      await app.stop()
    }
    assert.equal(fs.readFileSync(notes, 'utf8'), 'my notes\n')
    assert.equal(fs.readlinkSync(log), notes)
    assert.deepEqual(setAside(home), [])
  })
})
