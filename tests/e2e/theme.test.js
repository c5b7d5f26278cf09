// The theme page in the real program: presets restyle every window, a custom theme is saved,
// made active and deleted through the native confirm dialog, and the idle-opacity slider
// reaches the main panel.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { App, clickAtPoint, dialogWindow, screenshot, visibleWindows, waitFor, xdotool } from './harness.js'

const app = new App()
// The theme window where it is now: the window manager may still place it after it shows.
const themeWindow = () => waitFor('the theme window on screen', () => visibleWindows().find((w) => w.title === 'Theme'))
before(async () => {
  await app.start()
  await app.run('settings', `return await h.invoke('show_theme_window', {})`)
  await themeWindow()
  // Two frames of the shown page: it has painted.
  await app.run('theme', `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`)
})
// A page dialog leaves the driver unable to end the program: it ends from the page.
after(() => app.stop().catch(() => {}))

const accentOf = async (label) =>
  (await app.run(label, `return getComputedStyle(document.documentElement).getPropertyValue('--theme-accent').trim()`)).value
const page = (body, ...args) => app.value('theme', body, ...args)
const presets = () =>
  page(`return [...document.querySelectorAll('.t-preset')].map((b) => ({
      id: b.dataset.themeId,
      name: b.querySelector('.t-name').textContent,
      tag: b.querySelector('.t-tag').textContent,
      active: b.classList.contains('t-preset--active'),
      del: !!b.querySelector('.t-del'),
    }))`)
const stored = async () => (await app.run('main', `return await h.invoke('get_active_theme', {})`)).value
const everyWindowHas = (accent) =>
  Promise.all(['main', 'settings', 'theme'].map((l) => waitFor(`accent ${accent} in ${l}`, async () => (await accentOf(l)) === accent)))

// A real pointer click at the middle of the element `selector` in the theme window.
async function clickAt(selector) {
  const r = await page(`const r = document.querySelector(args[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]`, selector)
  const win = await themeWindow()
  await clickAtPoint(win.x + Math.round(r[0]), win.y + Math.round(r[1]))
}

describe('the theme page', () => {
  it('lists the presets and restyles all windows when one is chosen', async () => {
    const list = await waitFor('the preset list', async () => {
      const l = await presets()
      return l.length >= 3 ? l : false
    })
    assert.deepEqual(
      list.map((p) => [p.id, p.tag, p.active, p.del]),
      [
        ['preset-cyan', '内建', true, false],
        ['preset-violet', '内建', false, false],
        ['preset-amber', '内建', false, false],
      ],
    )
    screenshot('theme-presets', await themeWindow())
    await clickAt('[data-theme-id="preset-amber"]')
    const amber = await waitFor('amber stored', async () => {
      const t = await stored()
      return t.id === 'preset-amber' ? t : false
    })
    await everyWindowHas(amber.accent)
    assert.equal((await presets()).find((p) => p.active).id, 'preset-amber')
    screenshot('theme-amber', await themeWindow())
  })

  it('saves the edited colours as an active custom theme and deletes it after the confirm dialog', async () => {
    await clickAt('.t-advanced-toggle')
    await waitFor('the colour rows', () => page(`return document.querySelectorAll('.cr-row').length === 4`))
    // Drag the accent row's alpha slider to its left end: the preview follows in this window only.
    const slider = await page(`const r = document.querySelector('[data-color="accent"] .cr-alpha').getBoundingClientRect(); return [r.left, r.right, r.top + r.height / 2]`)
    const win = await themeWindow()
    const y = win.y + Math.round(slider[2])
    xdotool('mousemove', win.x + Math.round((slider[0] + slider[1]) / 2), y, 'mousedown', '1', 'sleep', '0.1')
    for (let x = (slider[0] + slider[1]) / 2; x > slider[0] - 20; x -= 10) xdotool('mousemove', win.x + Math.round(x), y, 'sleep', '0.02')
    xdotool('mouseup', '1')
    const preview = await waitFor('the preview', async () => {
      const a = await accentOf('theme')
      return /^rgba\(251,191,36,0\.00\)$/.test(a) ? a : false
    })
    assert.notEqual(await accentOf('main'), preview)

    const d = await app.in('theme')
    const input = await d.findElement({ css: '.t-name-input' })
    await input.sendKeys('  深海  ')
    screenshot('theme-editor', await themeWindow())
    await clickAt('.t-save-btn')
    // The list shows the new theme a frame before it is marked as the active one.
    const mine = await waitFor('the saved theme, active', async () => {
      const l = await presets()
      return l.length === 4 && l[3].active ? l[3] : false
    })
    assert.equal(mine.name, '深海')
    assert.equal(mine.tag, '自定义')
    assert.ok(mine.active && mine.del)
    assert.match(mine.id, /^user-\d+$/)
    const active = await stored()
    assert.equal(active.id, mine.id)
    assert.equal(active.accent, preview)
    await everyWindowHas(preview)
    assert.equal(await page(`return document.querySelector('.t-name-input').value`), '')
    screenshot('theme-custom-saved', await themeWindow())

    await clickAt(`[data-theme-id="${mine.id}"] .t-del`)
    const dialog = await dialogWindow('the confirm dialog')
    screenshot('theme-delete-confirm')
    xdotool('windowactivate', '--sync', dialog.id)
    xdotool('key', 'alt+o')
    await waitFor('the dialog closed', () => !visibleWindows().some((w) => w.id === dialog.id))
    // The page reads the list, then the active theme: the three presets can show before one is
    // marked active.
    const after = await waitFor('the theme deleted, a preset active', async () => {
      const l = await presets()
      return l.length === 3 && l.some((p) => p.active) ? l : false
    })
    assert.equal(after.find((p) => p.active).id, 'preset-cyan')
    assert.equal((await stored()).id, 'preset-cyan')
    await everyWindowHas((await stored()).accent)
    screenshot('theme-custom-deleted', await themeWindow())
  })

  it('sets the idle opacity of main with the slider', async () => {
    const r = await page(`const r = document.querySelector('.opacity-slider').getBoundingClientRect(); return [r.left, r.right, r.top + r.height / 2]`)
    // 35 % of the way from 20 to 100 lies at (35 - 20) / 80 of the track.
    const x = r[0] + ((r[1] - r[0]) * 15) / 80
    const win = await themeWindow()
    xdotool('mousemove', win.x + Math.round(x), win.y + Math.round(r[2]), 'click', '1')
    const shown = await waitFor('the slider value', async () => {
      const t = await page(`return document.querySelector('.t-opacity-val').textContent`)
      return t !== '55%' ? t : false
    })
    const value = parseInt(shown, 10) / 100
    assert.ok(value >= 0.3 && value <= 0.4, shown)
    await waitFor('the stored opacity', async () => Math.abs((await app.run('main', `return await h.invoke('get_kivel_idle_opacity', {})`)).value - value) < 1e-6)
    const main = await waitFor('main follows', async () => {
      const v = (await app.run('main', `return getComputedStyle(document.documentElement).getPropertyValue('--kivel-idle-opacity').trim()`)).value
      return v === String(value) ? v : false
    })
    assert.equal(main, String(value))
    screenshot('theme-opacity', await themeWindow())
  })
})
