// The archive history in the real program: entries seeded with the command runner before start
// are listed newest first, an undo answered in the real confirm dialog puts the file back on disk
// and marks its row, and a failed undo shows its text in the real alert.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { App, clickAtPoint, dialogWindow, mainWindow, offline, screenshot, visibleWindows, waitFor, work, xdotool } from './harness.js'

const home = path.join(work, 'history-home')
const inbox = path.join(work, 'history-in')
const outbox = path.join(work, 'history-out')
const dataDir = path.join(home, '.local/share/harbix')
const THREE_DAYS = 3 * 86_400_000

const app = new App(home)
let main
before(async () => {
  fs.mkdirSync(inbox, { recursive: true })
  fs.mkdirSync(dataDir, { recursive: true })
  // An older entry from a watch task, written as the log stores it.
  const old = { id: 'seed-old', ts: new Date(Date.now() - THREE_DAYS).toISOString(), src: '/gone/旧.pdf', dest: '/gone/归档/旧.pdf', size: 1_048_576, action: 'copy', source: 'watch', reverted: false }
  fs.writeFileSync(path.join(dataDir, 'archive.log.jsonl'), JSON.stringify(old) + '\n')
  for (const name of ['a.txt', 'b.txt', 'c.txt']) fs.writeFileSync(path.join(inbox, name), `${name} `.repeat(300))
  // A zone with a target, as whoever filed these has: a fresh data folder would open the
  // first-run wizard over the panel and its history.
  const zone = { id: 'zone-out', name: '收件', target_path: outbox, color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat' }
  offline(home, ['save_zones', { zones: [zone] }])
  for (const name of ['a.txt', 'b.txt', 'c.txt']) {
    const [r] = offline(home, ['move_files', { files: [path.join(inbox, name)], target: outbox }])
    assert.equal(r.failed.length, 0, JSON.stringify(r))
  }
  await app.start()
  main = await mainWindow()
})
// A page dialog leaves the driver unable to end the program: it ends from the page.
after(() => app.stop().catch(() => {}))

const page = (body, ...args) => app.value('main', body, ...args)
const rows = () =>
  page(`return [...document.querySelectorAll('.hp-row')].map((r) => ({
      id: r.dataset.entryId,
      name: r.querySelector('.hp-name').textContent,
      meta: r.querySelector('.hp-meta').textContent,
      end: (r.querySelector('.hp-undo') || r.querySelector('.hp-tag')).textContent.trim(),
      opacity: getComputedStyle(r).opacity,
    }))`)

async function clickAt(selector) {
  // After a dialog closes the panel's window may not have the focus back: a first click would
  // only activate it.
  xdotool('windowactivate', '--sync', main.id)
  const r = await page(`const r = document.querySelector(args[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]`, selector)
  await clickAtPoint(main.x + Math.round(r[0]), main.y + Math.round(r[1]))
}

// Clicks the element, waits for the page's dialog and answers it with `key`.
async function answerDialog(selector, key, shot) {
  await clickAt(selector)
  const dialog = await dialogWindow()
  if (shot) screenshot(shot)
  xdotool('windowactivate', '--sync', dialog.id)
  xdotool('key', key)
  await waitFor('the dialog closed', () => !visibleWindows().some((w) => w.id === dialog.id))
}

describe('the history panel', () => {
  it('lists the seeded entries newest first under the totals', async () => {
    await page(`window.__dialogs = [];
      for (const kind of ['confirm', 'alert']) {
        const own = window[kind].bind(window)
        window[kind] = (text) => { window.__dialogs.push([kind, text]); return own(text) }
      }
      return true`)
    await clickAt('button[title="归档历史"]')
    const list = await waitFor('the history rows', async () => {
      const r = await rows()
      return r.length === 4 ? r : false
    })
    assert.deepEqual(
      list.map((r) => [r.name, r.meta, r.end]),
      [
        ['c.txt', '刚刚·1.8 KB·移动', '↺ 撤销'],
        ['b.txt', '刚刚·1.8 KB·移动', '↺ 撤销'],
        ['a.txt', '刚刚·1.8 KB·移动', '↺ 撤销'],
        ['旧.pdf', '3 天前·1.0 MB·复制', '已复制'],
      ],
    )
    const stats = await page(`return document.querySelector('.hp-stats').textContent`)
    assert.match(stats, /^4 个文件·1\.0 MB·今日 3$/)
    screenshot('history-list', main)
  })

  it('undoes a move after the confirm dialog: the file is back and the row is marked', async () => {
    const id = (await rows())[1].id
    await answerDialog(`[data-entry-id="${id}"] .hp-undo`, 'alt+o', 'history-undo-confirm')
    await waitFor('the row marked', async () => (await rows())[1].end === '已撤销')
    const row = (await rows())[1]
    assert.equal(row.opacity, '0.45')
    assert.ok(fs.existsSync(path.join(inbox, 'b.txt')), 'b.txt is back')
    assert.ok(!fs.existsSync(path.join(outbox, 'b.txt')), 'the archived copy is gone')
    const dialogs = await page(`return window.__dialogs`)
    assert.deepEqual(dialogs, [['confirm', '将文件\nb.txt\n还原到原位置？']])
    screenshot('history-undone', main)
  })

  it('shows the undo errors in the alert and leaves the rows', async () => {
    // Confirms the undo of `id`, then closes the alert that follows.
    async function failingUndo(id, shot) {
      await answerDialog(`[data-entry-id="${id}"] .hp-undo`, 'alt+o')
      const alert = await dialogWindow('the alert')
      if (shot) screenshot(shot)
      xdotool('windowactivate', '--sync', alert.id)
      xdotool('key', 'Return')
      await waitFor('the alert closed', () => !visibleWindows().some((w) => w.id === alert.id))
    }
    const [c, , a] = (await rows()).map((r) => r.id)
    // A file of the same name is back at the original place meanwhile.
    fs.writeFileSync(path.join(inbox, 'a.txt'), 'new')
    await failingUndo(a, 'history-undo-failed')
    // The archived file has been moved away.
    fs.rmSync(path.join(outbox, 'c.txt'))
    await failingUndo(c)
    const alerts = (await page(`return window.__dialogs`)).filter(([k]) => k === 'alert').map(([, t]) => t)
    assert.deepEqual(alerts, ['撤销失败：原路径已有同名文件，无法还原', '撤销失败：归档目标文件不存在（可能被移动或删除）'])
    const list = await rows()
    assert.deepEqual([list[0].end, list[2].end], ['↺ 撤销', '↺ 撤销'])
    assert.equal(fs.readFileSync(path.join(inbox, 'a.txt'), 'utf8'), 'new')
  })
})
