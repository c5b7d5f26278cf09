// The page shell in the real program: each window's view, the root look that all windows share,
// window drags from drag regions only, and the native confirm dialog.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { App, dialogWindow, mainWindow, screenshot, visibleWindows, waitFor, xdotool } from './harness.js'

const app = new App()
before(async () => {
  await app.start()
})
after(async () => {
  await app.quit()
})

const CARDS = { main: '.kivel-card', settings: '.settings-card', theme: '.theme-card' }
const LOOK = `const s = getComputedStyle(document.documentElement)
  const card = document.querySelector(args[0])
  return {
    accent: s.getPropertyValue('--theme-accent').trim(),
    tint: s.getPropertyValue('--theme-tint').trim(),
    solid: s.getPropertyValue('--theme-tint-solid').trim(),
    opacity: s.getPropertyValue('--kivel-idle-opacity').trim(),
    opaque: document.documentElement.classList.contains('opaque-kivel'),
    platform: document.documentElement.getAttribute('data-platform'),
    cardBackground: card && getComputedStyle(card).backgroundColor,
    font: card && getComputedStyle(card).fontFamily,
    mono: s.getPropertyValue('--font-mono').trim(),
    unseen: document.documentElement.hasAttribute('data-unseen'),
    software: window.__HARBIX__.endlessAnimations === false,
  }`
const look = async (label) => (await app.run(label, LOOK, CARDS[label])).value
const windowTitled = (title) => waitFor(`the ${title} window on screen`, () => visibleWindows().find((w) => w.title === title))

describe('the page shell', () => {
  it('shows each window its own view, with the look of the stored theme', async () => {
    const stored = (await app.run('main', `return await h.invoke('get_active_theme', {})`)).value
    for (const label of ['main', 'settings', 'theme']) {
      const l = await waitFor(`the ${label} view`, async () => {
        const v = await look(label)
        return v.cardBackground && v.accent === stored.accent ? v : false
      })
      assert.equal(l.platform, 'mac', label)
      assert.equal(l.font, 'sans-serif', label) // no lookups of faces Linux does not have
      assert.equal(l.mono, 'monospace', label)
      assert.equal(l.tint, stored.tint, label)
      assert.equal(l.solid, 'rgb(8, 11, 22)', label)
      assert.equal(l.opaque, false, label)
      // Painted in software, the pages of the windows hidden since start are not laid out yet.
      assert.equal(l.unseen, l.software && label !== 'main', `${label} laid out before its first show`)
      const d = await app.in(label)
      for (const [other, selector] of Object.entries(CARDS)) {
        const n = await d.executeScript(`return document.querySelectorAll(${JSON.stringify(selector)}).length`)
        assert.equal(n, other === label ? 1 : 0, `${selector} in ${label}`)
      }
    }
    screenshot('main', await mainWindow())
    await app.run('main', `return await h.invoke('show_settings_window', {})`)
    screenshot('settings', await windowTitled('设置'))
    await app.run('settings', `return await h.invoke('show_theme_window', {})`)
    screenshot('theme', await windowTitled('Theme'))
    for (const label of ['settings', 'theme']) assert.equal((await look(label)).unseen, false, `${label} laid out once shown`)
    await app.run('theme', `return await h.invoke('hide_theme_window', {})`)
    await app.run('settings', `return await h.invoke('hide_settings_window', {})`)
    await mainWindow()
  })

  it('restyles all three windows when one of them chooses a theme', async () => {
    const r = await app.run('theme', `return await h.invoke('set_active_theme', { id: 'preset-amber' })`)
    assert.ok(!r.error, JSON.stringify(r))
    const stored = (await app.run('main', `return await h.invoke('get_active_theme', {})`)).value
    assert.equal(stored.id, 'preset-amber')
    for (const label of ['main', 'settings', 'theme']) {
      const l = await waitFor(`the amber theme in ${label}`, async () => {
        const v = await look(label)
        return v.accent === stored.accent ? v : false
      })
      assert.equal(l.tint, stored.tint, label)
      assert.match(l.solid, /^rgb\(\d+, \d+, \d+\)$/, label)
    }
    screenshot('main-theme-amber', await mainWindow())
    await app.run('theme', `return await h.invoke('set_active_theme', { id: 'preset-cyan' })`)
  })

  it('follows the idle opacity and the opaque mode, the latter in main only', async () => {
    await app.run('settings', `return await h.invoke('set_kivel_idle_opacity', { opacity: 0.3 })`)
    for (const label of ['main', 'settings', 'theme']) {
      await waitFor(`idle opacity in ${label}`, async () => (await look(label)).opacity === '0.3')
    }
    await app.run('settings', `await h.emit('transparent-mode-changed', false); return true`)
    const opaque = await waitFor('opaque main', async () => {
      const v = await look('main')
      return v.opaque ? v : false
    })
    // The card draws the solid tint at full opacity.
    assert.equal(opaque.cardBackground, opaque.solid)
    const d = await app.in('main')
    // The panel's card eases its opacity changes over 0.13 s.
    await waitFor('main fully opaque', async () => (await d.executeScript(`return getComputedStyle(document.querySelector('.kivel-card')).opacity`)) === '1', 2000)
    for (const label of ['settings', 'theme']) assert.equal((await look(label)).opaque, false, label)
    screenshot('main-opaque', await mainWindow())
    await app.run('settings', `await h.emit('transparent-mode-changed', true); return true`)
    await waitFor('translucent main', async () => !(await look('main')).opaque)
    await app.run('settings', `return await h.invoke('set_kivel_idle_opacity', { opacity: 0.55 })`)
  })

  it('moves main by a drag on its title bar, not by a press on a control inside it', async () => {
    // Screen points of the title bar itself and of a button inside it.
    const points = async () =>
      (
        await app.run(
          'main',
          `const control = document.querySelector('[data-harbix-drag-region] button')
           const bar = control.closest('[data-harbix-drag-region]')
           const button = control.getBoundingClientRect()
           const r = bar.getBoundingClientRect()
           let own = null
           for (let x = r.left + 2; x < r.right && !own; x += 4) {
             const y = r.top + r.height / 2
             if (document.elementFromPoint(x, y) === bar) own = [Math.round(x), Math.round(y)]
           }
           return { own, button: [Math.round(button.left + button.width / 2), Math.round(button.top + button.height / 2)] }`,
        )
      ).value
    const drag = (from) => {
      const steps = []
      for (let i = 1; i <= 8; i++) steps.push('mousemove', from[0] + i * 15, from[1], 'sleep', '0.03')
      xdotool('mousemove', ...from, 'mousedown', '1', 'sleep', '0.1', ...steps, 'sleep', '0.1', 'mouseup', '1')
    }
    // The first-run wizard of this fresh data folder covers the panel: put it away first.
    await app.run('main', `document.querySelector('.wiz-later')?.click(); return true`)
    await waitFor('the wizard away', async () => (await app.run('main', `return !document.querySelector('.wiz-wrap')`)).value)
    const before = await mainWindow()
    const p = await points()
    assert.ok(p.own, 'the title bar has a point of its own')

    drag([before.x + p.button[0], before.y + p.button[1]])
    await new Promise((r) => setTimeout(r, 400))
    const still = await mainWindow()
    assert.deepEqual([still.x, still.y], [before.x, before.y], 'a press on the button moved the window')

    drag([before.x + p.own[0], before.y + p.own[1]])
    const moved = await waitFor('main moved', async () => {
      const w = await mainWindow()
      return w.x >= before.x + 100 ? w : false
    })
    assert.equal(moved.y, before.y)
    xdotool('windowmove', '--sync', moved.id, before.x, before.y)
  })

  it('answers OK when Return is pressed in a confirm dialog', async () => {
    const main = await mainWindow()
    await app.run('main', `window.__answer = 'none'; setTimeout(() => { window.__answer = confirm('删除这个分区？') }, 0); return true`)
    const dialog = await dialogWindow('the confirm dialog')
    screenshot('main-confirm', main)
    // The page is blocked in confirm() until the dialog closes: no driver call before that.
    xdotool('windowactivate', '--sync', dialog.id)
    xdotool('key', 'Return')
    await waitFor('the dialog closed', () => !visibleWindows().some((w) => w.id === dialog.id))
    const d = await app.in('main')
    const answer = await waitFor('the answer', async () => {
      const a = await d.executeScript('return window.__answer')
      return a === 'none' ? false : { a }
    })
    assert.equal(answer.a, true)
    // After a page dialog the driver's end of session leaves the program running: end it here.
    await app.exit()
  })
})
