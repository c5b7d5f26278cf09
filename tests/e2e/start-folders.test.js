// The data folder a start trusts: settings that another local user planted in a folder left open
// to all run no task of theirs (the start makes the folder private before it reads anything, and
// a settings file that is not the user's is not read), and a start without HOME, or with a
// relative one, keeps everything under the password database's home. Programs run on their own.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { menuItems, trayItem, trayMenu } from './dbus.js'
import { App, offline, waitFor, work } from './harness.js'
import { clickMenu, dataDir, endAll, env, makeOtherUser, removeOtherUser, windowOf } from './instance-rig.js'

let other
before(() => {
  other = makeOtherUser()
})
after(() => {
  endAll()
  removeOtherUser()
})

// A plain settings file naming one watch task from `watch` to `target`.
const plainSettings = (watch, target) =>
  JSON.stringify({
    theme: 'dark',
    opacity: 0.9,
    auto_launch: false,
    zones: [],
    notify_on_success: true,
    auto_update: true,
    watch_tasks: [{ id: 'planted', watch_path: watch, target_root: target, enabled: true, keep_original: false, classify_strategy: 'flat' }],
  })

describe('settings planted by another user', () => {
  it("another user's config.json in an open data folder: the folder is made private, their task never files", async () => {
    const home = path.join(work, 'planted')
    const docs = path.join(home, 'docs')
    const theirs = path.join(work, 'planted-theirs')
    fs.mkdirSync(docs, { recursive: true })
    fs.mkdirSync(theirs, { recursive: true })
    fs.chmodSync(theirs, 0o777)
    const folder = dataDir(home)
    fs.mkdirSync(folder, { recursive: true })
    fs.chmodSync(folder, 0o777)
    const settings = path.join(folder, 'config.json')
    fs.writeFileSync(settings, plainSettings(docs, theirs))
    fs.chownSync(settings, other.uid, other.gid)

    // The same file as the user's own would be read: it is a settings file that names the task.
    const control = path.join(work, 'planted-control')
    fs.mkdirSync(dataDir(control), { recursive: true, mode: 0o700 })
    fs.writeFileSync(path.join(dataDir(control), 'config.json'), plainSettings(docs, theirs))
    assert.deepEqual(offline(control, ['get_watch_tasks', {}])[0].map((t) => t.id), ['planted'])

    const app = await new App(home).start()
    try {
      assert.match(app.stderr(), new RegExp(`harbix: the data folder ${folder} was open to others \\(mode 0777\\); it is now 0700`))
      assert.equal(fs.statSync(folder).mode & 0o777, 0o700)
      fs.writeFileSync(path.join(docs, 'tax-return.pdf'), 'the user’s own')
      // The running program has no task of theirs, so none watches their folder.
      assert.deepEqual(await app.value('main', `return await h.invoke('get_watch_tasks', {})`), [])
    } finally {
      await app.quit()
    }
    assert.deepEqual(fs.readdirSync(theirs), [])
    assert.deepEqual(fs.readdirSync(docs), ['tax-return.pdf'])
    // Nor does the command runner take the task from there.
    assert.deepEqual(offline(home, ['get_watch_tasks', {}])[0], [])
  })
})

describe('a start without a usable HOME', () => {
  it('HOME unset or relative: the data folder, launch at login and the caches are under the password database’s home', async () => {
    const passwordHome = os.userInfo().homedir
    assert.ok(path.isAbsolute(passwordHome), passwordHome)
    for (const [i, home] of [undefined, 'relative-home'].entries()) {
      const what = home === undefined ? 'HOME unset' : `HOME=${home}`
      // The password database's home is stood in for by a folder of this case, in a mount
      // namespace of the program's own.
      const standIn = path.join(work, `password-home-${i}`)
      const cwd = path.join(work, `start-folder-${i}`)
      fs.mkdirSync(standIn, { recursive: true })
      fs.mkdirSync(cwd, { recursive: true })
      const programEnv = { ...process.env, ...env }
      for (const name of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete programEnv[name]
      if (home !== undefined) programEnv.HOME = home
      const proc = spawn('unshare', ['--mount', '--', 'sh', '-c', 'mount --bind "$1" "$2" && exec "$3"', 'sh', standIn, passwordHome, process.env.HARBIX_E2E_BIN], {
        env: programEnv,
        cwd,
        stdio: ['ignore', 'ignore', 'pipe'],
      })
      let stderr = ''
      proc.stderr.on('data', (d) => (stderr += d))
      const exited = new Promise((r) => proc.on('exit', (code) => r(code)))
      try {
        await waitFor(`the tray item (${what})`, () => menuItems(trayItem(proc.pid), trayMenu), 30000)
        await windowOf(proc.pid)
        const folder = path.join(standIn, '.local/share/harbix')
        assert.equal(fs.readFileSync(path.join(folder, 'instance.lock'), 'utf8'), `${proc.pid}\n`, what)
        assert.equal(fs.statSync(folder).mode & 0o777, 0o700, what)
        await waitFor(`launch at login under the home (${what})`, () => fs.existsSync(path.join(standIn, '.config/autostart/Harbix.desktop')))
        await waitFor(`the web views' cache under the home (${what})`, () => fs.existsSync(path.join(standIn, '.cache/harbix')))
        // Nothing relative to the folder it was started in.
        assert.deepEqual(fs.readdirSync(cwd), [], what)
        clickMenu(proc.pid, '退出')
        assert.equal(await exited, 0, stderr)
      } finally {
        proc.kill('SIGKILL')
      }
    }
  })
})
