import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { App, mainWindow, startDrag, visibleWindows, waitFor, work, xdotool, xprop } from './harness.js'

const app = new App()
before(async () => {
  await app.start()
})
after(async () => {
  await app.quit()
})

describe('the program', () => {
  it('has three windows, only main visible at its table geometry, on top and off the task bar', async () => {
    assert.deepEqual(Object.keys(app.handles).sort(), ['main', 'settings', 'theme'])
    const shown = await waitFor('the main window on screen', () => {
      const w = visibleWindows()
      return w.length === 1 && w[0].width === 300 ? w : false
    })
    assert.equal(shown[0].title, 'Harbix')
    assert.deepEqual([shown[0].x, shown[0].y, shown[0].width, shown[0].height], [100, 100, 300, 500])
    const state = xprop(shown[0].id, '_NET_WM_STATE')
    assert.match(state, /_NET_WM_STATE_ABOVE/)
    assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/)
    const settings = await app.in('settings')
    assert.equal(await settings.executeScript('return document.querySelector(".settings-card .settings-header").textContent.trim()'), 'SETTINGS · 设置')
    const theme = await app.in('theme')
    assert.equal(await theme.executeScript('return document.querySelectorAll(".theme-card .t-header").length'), 1)
  })

  it('keeps main within its size limits and tells its page of each resize', async () => {
    const main = await mainWindow()
    await app.run('main', `window.__sizes = []; await h.getCurrentWindow().onResized((e) => window.__sizes.push(e.payload)); return true`)
    const sizeOf = () => {
      const w = visibleWindows().find((v) => v.id === main.id)
      return w && [w.width, w.height]
    }
    for (const [asked, got] of [
      [[100, 100], [260, 400]],
      [[2000, 2000], [560, 900]],
      [[320, 520], [320, 520]],
    ]) {
      xdotool('windowsize', main.id, ...asked)
      await waitFor(`main at ${got}`, () => String(sizeOf()) === String(got))
    }
    const d = await app.in('main')
    await waitFor('the resize event', async () => {
      const sizes = await d.executeScript('return window.__sizes')
      return sizes.length && sizes.at(-1).width === 320 && sizes.at(-1).height === 520
    })
    xdotool('windowsize', main.id, 300, 500)
    await waitFor('main back at 300 x 500', () => String(sizeOf()) === '300,500')
  })

  it('carries text through the bridge unchanged both ways', async () => {
    const text = '归档 文件 😀 "quoted" \'single\' \\ back\u2028line\u2029para \u0001'
    const r = await app.run('main', 'return await h.join(args[0], "b")', text)
    assert.deepEqual(r, { value: `${text}/b` })
  })

  it('carries text through a program command and back unchanged', async () => {
    const text = '客服 😀 "quoted" \\ \u2028 \u2029 </script>'
    const r = await app.run(
      'settings',
      `const settings = await h.invoke('get_settings', {})
       const changed = { ...settings, help_email: args[0], help_website: args[0] + '/x' }
       await h.invoke('save_settings', { settings: changed })
       return await h.invoke('get_settings', {})`,
      text,
    )
    assert.equal(r.value.help_email, text)
    assert.equal(r.value.help_website, `${text}/x`)
  })

  it('refuses to open a file: address', async () => {
    const r = await app.run('main', `return await h.invoke('open_url', { url: 'file:///etc/passwd' })`)
    assert.deepEqual(r, { error: '打开链接失败: the scheme `file` is not opened', type: 'string' })
  })

  it('shows the settings window over a hidden main panel and puts it away again', async () => {
    assert.deepEqual(await app.run('main', `return await h.invoke('show_settings_window', {})`), { value: null })
    const settings = await waitFor('only the settings window on screen', () => {
      const w = visibleWindows()
      return w.length === 1 && w[0].title === '设置' ? w[0] : false
    })
    assert.deepEqual([settings.width, settings.height], [460, 600])
    assert.match(xprop(settings.id, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/)
    assert.deepEqual(await app.run('settings', `return await h.invoke('hide_settings_window', {})`), { value: null })
    const main = await mainWindow()
    assert.equal(main.title, 'Harbix')
  })

  it('shows the theme window at its fixed size and hides it', async () => {
    assert.deepEqual(await app.run('settings', `return await h.invoke('show_theme_window', {})`), { value: null })
    const theme = await waitFor('the theme window on screen', () => visibleWindows().find((w) => w.title === 'Theme'))
    assert.deepEqual([theme.width, theme.height], [460, 600])
    xdotool('windowsize', theme.id, 700, 800)
    // The move is handled after the resize request: once it shows, the resize had its turn.
    xdotool('windowmove', '--sync', theme.id, 420, 160)
    const after = visibleWindows().find((w) => w.id === theme.id)
    assert.deepEqual([after.x, after.y, after.width, after.height], [420, 160, 460, 600])
    assert.deepEqual(await app.run('theme', `return await h.invoke('hide_theme_window', {})`), { value: null })
    await waitFor('the theme window gone', () => !visibleWindows().some((w) => w.title === 'Theme'))
  })

  it('rejects with a plain string', async () => {
    const r = await app.run('settings', 'return await h.invoke("no_such_command", {})')
    assert.deepEqual(r, { error: 'Command no_such_command not found', type: 'string' })
  })

  it('keeps a command name whole across a NUL', async () => {
    const r = await app.run('main', `return await h.invoke('get_data_dir\\u0000junk', {})`)
    assert.deepEqual(r, { error: 'Command get_data_dir\u0000junk not found', type: 'string' })
  })

  it('reads a raw-bytes body as the command runner does', async () => {
    const url = await app.run('main', `return await h.invoke('open_url', new Uint8Array([104, 105, 0, 200]))`)
    assert.deepEqual(url, {
      error: 'invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call used a bytes payload',
      type: 'string',
    })
    const dir = await app.run('main', `return await h.invoke('get_data_dir', new Uint8Array([104, 105]).buffer)`)
    assert.equal(dir.value, path.join(app.home, '.local/share/harbix'))
  })

  it('refuses an argument text it cannot read before any command runs', async () => {
    // The page's own serialiser never makes these; a page that posts them directly must get
    // the parser's text, not a command's answer (no dispatcher has "get_zones" run).
    for (const [args, text] of [
      ['{"n": 1e400}', /^number out of range at line 1 column \d+$/],
      ['{"n": ', /^EOF while parsing a value at line 1 column \d+$/],
    ]) {
      const r = await app.run(
        'main',
        `const handler = window.webkit.messageHandlers.harbix
         const real = handler.postMessage.bind(handler)
         handler.postMessage = (m) => real(m.kind === 'invoke' ? { ...m, args: args[0] } : m)
         try { return await h.invoke('get_zones', {}) } finally { delete handler.postMessage }`,
        args,
      )
      assert.equal(r.type, 'string', JSON.stringify(r))
      assert.match(r.error, text)
    }
  })

  it('delivers an event to all three windows', async () => {
    for (const label of ['main', 'settings', 'theme']) {
      const r = await app.run(label, `window.__seen = []; await h.listen('e2e-ping', (e) => window.__seen.push(e.payload)); return true`)
      assert.deepEqual(r, { value: true })
    }
    await app.run('theme', `await h.emit('e2e-ping', { from: 'theme', text: '主题' }); return true`)
    for (const label of ['main', 'settings', 'theme']) {
      const d = await app.in(label)
      const seen = await waitFor(`the event in ${label}`, async () => {
        const s = await d.executeScript('return window.__seen')
        return s.length ? s : false
      })
      assert.deepEqual(seen, [{ from: 'theme', text: '主题' }])
    }
  })

  it('delivers a burst of events whole and in order, also to a window that stopped listening and listened again', async () => {
    await app.run('main', `window.__burst = []; await h.listen('e2e-burst', (e) => window.__burst.push(e.payload)); return true`)
    await app.run(
      'settings',
      `window.__burst = []
       const stop = await h.listen('e2e-burst', () => {})
       stop()
       await h.listen('e2e-burst', (e) => window.__burst.push(e.payload))
       return true`,
    )
    // Sent without waiting for each, so that they come close together.
    await app.run('theme', `await Promise.all(Array.from({ length: 300 }, (_, i) => h.emit('e2e-burst', i))); return true`)
    const all = Array.from({ length: 300 }, (_, i) => i)
    for (const label of ['main', 'settings']) {
      const d = await app.in(label)
      const seen = await waitFor(`the burst in ${label}`, async () => {
        const s = await d.executeScript('return window.__burst')
        return s.length >= all.length ? s : false
      })
      assert.deepEqual(seen, all, label)
    }
  })

  it('refuses framework operations the permission list does not grant', async () => {
    const cases = [
      ['window.set_position', { x: 1, y: 2 }, 'Command window.set_position not allowed by ACL'],
      ['updater.check', {}, 'Command updater.check not allowed by ACL'],
      ['fs.read_text_file', { path: '/etc/passwd' }, 'forbidden path: /etc/passwd'],
    ]
    for (const [op, args, text] of cases) {
      const r = await app.run('main', 'return await h.invoke(args[0], args[1])', op, args)
      assert.deepEqual(r, { error: text, type: 'string' }, op)
    }
    const version = await app.run('settings', 'return await h.getVersion()')
    assert.deepEqual(version, { value: '1.0.12' })
    const scale = await app.run('main', 'return await h.getCurrentWindow().scaleFactor()')
    assert.deepEqual(scale, { value: 1 })
  })

  it('reports a real file drop with its paths to the window it was dropped on only', async () => {
    const dir = path.join(work, 'drop')
    fs.mkdirSync(dir, { recursive: true })
    const files = [path.join(dir, '报告 1.txt'), path.join(dir, 'b c.pdf')]
    for (const f of files) fs.writeFileSync(f, 'x')
    for (const label of ['main', 'settings', 'theme']) {
      await app.run(
        label,
        `window.__drops = []; window.__cursor = []
         await h.onDragDropEvent((e) => {
           window.__drops.push(e.payload)
           if (e.payload.type === 'over') h.invoke('get_cursor_pos', {}).then((p) => window.__cursor.push(p))
         })
         return true`,
      )
    }

    const panel = await mainWindow()
    const to = [panel.x + 150, panel.y + 250]
    const drag = await startDrag(files, to)
    await drag.release()
    const main = await app.in('main')
    const drops = await waitFor('the drop in main', async () => {
      const d = await main.executeScript('return window.__drops')
      return d.some((e) => e.type === 'drop') ? d : false
    })
    const drop = drops.find((e) => e.type === 'drop')
    assert.deepEqual(drop.paths, files)
    assert.ok(drops.some((e) => e.type === 'over'), 'drag-over came first')
    assert.ok(!drops.some((e) => e.type === 'leave'), 'the leave before the drop was cancelled')
    // During the drag the cursor is the drag's last motion, in the page's own pixels.
    const cursor = await main.executeScript('return window.__cursor')
    const [cx, cy] = cursor.at(-1)
    assert.ok(Math.abs(cx - 150) <= 2 && Math.abs(cy - 250) <= 2, JSON.stringify({ cursor, panel, to }))
    assert.ok(!drag.lines.includes('deleted'), 'the source was asked to delete its file')
    for (const f of files) assert.ok(fs.existsSync(f), `${f} still exists`)
    for (const label of ['settings', 'theme']) {
      const d = await app.in(label)
      assert.deepEqual(await d.executeScript('return window.__drops'), [], label)
    }
  })

  it('moves main when its drag region is dragged', async () => {
    // The first-run wizard of this fresh data folder covers the panel: put it away first.
    const d = await app.in('main')
    await d.executeScript(`document.querySelector('.wiz-later')?.click()`)
    await waitFor('the wizard away', async () => !(await d.executeScript(`return !!document.querySelector('.wiz-wrap')`)))
    const before = await mainWindow()
    const from = [before.x + 100, before.y + 30] // on the title bar, the panel's drag region
    const steps = []
    for (let i = 1; i <= 8; i++) steps.push('mousemove', from[0] + i * 15, from[1], 'sleep', '0.03')
    xdotool('mousemove', ...from, 'mousedown', '1', 'sleep', '0.1', ...steps, 'sleep', '0.1', 'mouseup', '1')
    const moved = await waitFor('main moved', () => {
      const [w] = visibleWindows()
      return w && w.x >= before.x + 100 ? w : false
    })
    assert.equal(moved.y, before.y)
    assert.deepEqual([moved.width, moved.height], [before.width, before.height])
  })

  it('exits with code 0 through the process piece', async () => {
    await app.exit()
    assert.equal(app.exitCode(), '0')
  })
})
