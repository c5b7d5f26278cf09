// Watch tasks whose folders are named through a symbolic link, or with "//" and "/./": the panel's
// watch strip matches today's filings to each task by its own spelling, so every task shows its
// badge, the plain one as well as the others.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { App, offline, panelWindow, screenshot, waitFor, work } from './harness.js'

const watchTask = (id, watchPath, target) => ({
  id, watch_path: watchPath, target_root: target, enabled: true, keep_original: false, classify_strategy: 'flat',
})

describe('watch tasks spelled through a link', () => {
  const home = path.join(work, 'spelling')
  const plain = path.join(work, 'spelling-plain')
  const real = path.join(work, 'spelling-real')
  const link = path.join(work, 'spelling-link')
  const other = path.join(work, 'spelling-other')
  const odd = `${path.dirname(other)}//${path.basename(other)}/./`
  let app

  before(async () => {
    for (const d of [plain, real, other]) fs.mkdirSync(d, { recursive: true })
    fs.symlinkSync(real, link)
    offline(
      home,
      ['upsert_watch_task', { task: watchTask('w-plain', plain, path.join(work, 'spelling-out-plain')) }],
      ['upsert_watch_task', { task: watchTask('w-link', link, path.join(work, 'spelling-out-link')) }],
      ['upsert_watch_task', { task: watchTask('w-odd', odd, path.join(work, 'spelling-out-odd')) }],
    )
    app = new App(home)
    await app.start()
  })
  after(async () => {
    await app.stop()
  })

  it('records each filing under its task\'s spelling and shows every task\'s badge', async () => {
    const d = await app.in('main')
    await waitFor('three tasks in the strip', () => d.executeScript(`return document.querySelectorAll('.strip-task').length === 3`))
    fs.writeFileSync(path.join(plain, 'a.pdf'), 'a')
    fs.writeFileSync(path.join(real, 'b.pdf'), 'b')
    fs.writeFileSync(path.join(other, 'c.pdf'), 'c')
    const badges = () =>
      d.executeScript(`return [...document.querySelectorAll('.strip-task')].map((b) => b.querySelector('.strip-badge')?.textContent.trim() ?? '')`)
    await waitFor('a badge on every task', async () => (await badges()).every((b) => b === '1'), 15000)
    const entries = (await app.run('main', `return await h.invoke('get_today_watch_entries', {})`)).value
    const sources = entries.map((e) => e.src).sort()
    assert.deepEqual(sources, [path.join(link, 'b.pdf'), `${odd}c.pdf`, path.join(plain, 'a.pdf')].sort())
    await app.settled('main')
    screenshot('main-watch-spelling-badges', await panelWindow())
  })
})
