// A watch task that keeps its originals copies a sparse file of 512 MiB (one small stretch of
// data, holes elsewhere) as its data alone, into a folder on the same file system and into one
// on another (a tmpfs mounted for the test): the copy takes no more room than the file does.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { App, offline, waitFor, work } from './harness.js'

const SIZE = 512 * 1024 * 1024
const DATA_AT = 100 * 1024 * 1024
const DATA = Buffer.from('data in the middle of nothing\n'.repeat(100))

const home = path.join(work, 'sparse-home')
const watched = path.join(work, 'sparse-watched')
const mounted = path.join(work, 'sparse-tmpfs')
const task = (id, watchPath, target) => ({ id, watch_path: watchPath, target_root: target, enabled: true, keep_original: true, classify_strategy: 'flat' })

// A sparse file, its length and data only at DATA_AT, made beside the watched folder and renamed
// into it whole.
function writeSparse(file) {
  const part = path.join(work, 'sparse-' + path.basename(path.dirname(file)) + '.part')
  const fd = fs.openSync(part, 'w')
  fs.ftruncateSync(fd, SIZE)
  fs.writeSync(fd, DATA, 0, DATA.length, DATA_AT)
  fs.closeSync(fd)
  fs.renameSync(part, file)
}

const allocated = (file) => fs.statSync(file).blocks * 512

describe('a watch task keeping its originals', () => {
  let app
  let mountedHere = false
  let other

  before(async () => {
    fs.mkdirSync(path.join(watched, 'same'), { recursive: true })
    fs.mkdirSync(path.join(watched, 'other'), { recursive: true })
    fs.mkdirSync(mounted, { recursive: true })
    mountedHere = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', mounted]).status === 0
    // Without the right to mount, /dev/shm serves where it is a file system of its own.
    other = mountedHere ? path.join(mounted, 'sorted') : fs.mkdtempSync('/dev/shm/harbix-sparse-')
    assert.notEqual(fs.statSync(path.dirname(other)).dev, fs.statSync(work).dev, 'no second file system')
    offline(
      home,
      ['upsert_watch_task', { task: task('keep-same', path.join(watched, 'same'), path.join(work, 'sparse-sorted')) }],
      ['upsert_watch_task', { task: task('keep-other', path.join(watched, 'other'), other) }],
    )
    app = new App(home)
    await app.start()
  })
  after(async () => {
    await app.stop()
    if (mountedHere) spawnSync('umount', ['-l', mounted])
    else fs.rmSync(other, { recursive: true, force: true })
  })

  for (const [name, folder, target] of [
    ['on the same file system', 'same', () => path.join(work, 'sparse-sorted')],
    ['on another file system', 'other', () => other],
  ]) {
    it(`copies a 512 MiB sparse file as its data alone, ${name}`, async () => {
      const original = path.join(watched, folder, 'disk.img')
      writeSparse(original)
      const copy = path.join(target(), 'disk.img')
      await waitFor(`the copy in ${target()}`, () => fs.existsSync(copy), 30000)
      const st = fs.statSync(copy)
      assert.equal(st.size, SIZE)
      // At most what the original takes, and a block for its one stretch of data.
      assert.ok(allocated(copy) <= allocated(original) + st.blksize, `${allocated(copy)} bytes taken by the copy, ${allocated(original)} by the original`)
      assert.ok(allocated(copy) < 1024 * 1024)
      const fd = fs.openSync(copy, 'r')
      const got = Buffer.alloc(DATA.length + 16)
      fs.readSync(fd, got, 0, got.length, DATA_AT - 8)
      fs.closeSync(fd)
      assert.deepEqual(got, Buffer.concat([Buffer.alloc(8), DATA, Buffer.alloc(8)]))
      assert.ok(fs.existsSync(original), 'the original stays')
      await waitFor('the copy recorded', () => offline(home, ['get_today_watch_entries'])[0].some((e) => e.dest === copy && e.action === 'copy'))
    })
  }
})
