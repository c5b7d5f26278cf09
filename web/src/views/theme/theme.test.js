import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { hexOf, parseColor, writeColor } from './color.js'
import ColorRow from './ColorRow.vue'
import ThemePanel from './ThemePanel.vue'
import { installFakeNative, settle } from '../../ui/testing/fakeNative.js'

describe('parseColor', () => {
  it.each([
    ['#0A0B16', [10, 11, 22, 1]],
    ['0a0b16', [10, 11, 22, 1]],
    ['  rgb(10,11,22)  ', [10, 11, 22, 1]],
    ['rgb( 10 , 11 , 22 )', [10, 11, 22, 1]],
    ['RGBA(1,2,3,0.5)', [1, 2, 3, 0.5]],
    ['rgb(1,2,3,0.5)', [1, 2, 3, 0.5]],
    ['rgba(1.5,2.49,3.2.9,.25)', [2, 2, 3, 0.25]],
    ['rgba(300,0,0,1)', [300, 0, 0, 1]],
    ['rgba(103,232,249,0.85)', [103, 232, 249, 0.85]],
    // a number of points only has no value
    ['rgba(.,0,0,1)', [0, 0, 0, 1]],
    ['rgb(1,2,3,.)', [0, 0, 0, 1]],
    ['#abc', [0, 0, 0, 1]],
    ['#0a0b16ff', [0, 0, 0, 1]],
    ['hsl(0,0%,0%)', [0, 0, 0, 1]],
    ['rgb(1 2 3)', [0, 0, 0, 1]],
    ['rgb (1,2,3)', [0, 0, 0, 1]],
    ['x rgb(1,2,3)', [0, 0, 0, 1]],
    ['', [0, 0, 0, 1]],
    [undefined, [0, 0, 0, 1]],
  ])('%j reads as %j', (text, [r, g, b, a]) => {
    expect(parseColor(text)).toEqual({ r, g, b, a })
  })

  it('writes rgba with two alpha decimals, and hex held to 0-255', () => {
    expect(writeColor(103, 232, 249, 0.85)).toBe('rgba(103,232,249,0.85)')
    expect(writeColor(1, 2, 3, 1)).toBe('rgba(1,2,3,1.00)')
    expect(hexOf({ r: 10, g: 11, b: 22 })).toBe('#0a0b16')
    expect(hexOf({ r: 300, g: -4, b: 255 })).toBe('#ff00ff')
  })
})

describe('ColorRow', () => {
  const row = (modelValue) => mount(ColorRow, { props: { label: '主操作色', modelValue } })

  it('writes the alpha and the picked colour in the rgba form', async () => {
    const w = row('#0a0b16')
    expect(w.find('.cr-alpha-val').text()).toBe('100')
    await w.find('.cr-alpha').setValue('50')
    expect(w.emitted('update:modelValue').at(-1)).toEqual(['rgba(10,11,22,0.50)'])

    const r = row('rgba(1,2,3,0.25)')
    expect(r.find('.cr-picker').element.value).toBe('#010203')
    await r.find('.cr-picker').setValue('#ff0000')
    expect(r.emitted('update:modelValue').at(-1)).toEqual(['rgba(255,0,0,0.25)'])
  })

  it('gives the picker a valid hex for channels out of range and fills the swatch by background-color only', () => {
    const w = row('rgba(400,12,0,0.5)')
    expect(w.find('.cr-picker').element.value).toBe('#ff0c00')
    const hostile = row('url(http://127.0.0.1:9/x.png)')
    const fill = hostile.find('.cr-fill').element
    expect(fill.getAttribute('style') ?? '').not.toMatch(/url/)
    expect(hostile.find('.cr-alpha-val').text()).toBe('100')
  })
})

const PRESETS = [
  { id: 'preset-cyan', name: '青', builtin: true, accent: 'rgba(103,232,249,0.85)', glow: 'rgba(103,232,249,0.55)', tint: 'rgba(8,11,22,0.82)', text: 'rgba(255,255,255,0.92)' },
  { id: 'preset-amber', name: '琥珀', builtin: true, accent: 'rgba(251,191,36,0.85)', glow: 'rgba(251,191,36,0.55)', tint: 'rgba(20,14,6,0.82)', text: 'rgba(255,255,255,0.92)' },
]

describe('ThemePanel', () => {
  let native
  let stored
  beforeEach(() => {
    stored = { themes: [...PRESETS], active: 'preset-cyan', opacity: 0.55 }
    const find = (id) => stored.themes.find((t) => t.id === id)
    native = installFakeNative(
      {
        list_themes: () => stored.themes,
        get_active_theme: () => find(stored.active) ?? PRESETS[0],
        get_kivel_idle_opacity: () => stored.opacity,
        set_active_theme: ({ id }) => {
          if (!find(id)) throw `主题不存在: ${id}`
          stored.active = id
          return find(id)
        },
        save_custom_theme: ({ theme }) => {
          const saved = { ...theme, id: `user-${stored.themes.length}` }
          stored.themes = [...stored.themes, saved]
          stored.active = saved.id
          return saved
        },
        delete_custom_theme: ({ id }) => {
          stored.themes = stored.themes.filter((t) => t.id !== id)
          if (stored.active === id) stored.active = 'preset-cyan'
          return find(stored.active)
        },
        set_kivel_idle_opacity: () => null,
        hide_theme_window: () => null,
      },
      { label: 'theme' },
    )
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
    document.documentElement.removeAttribute('style')
  })

  async function panel() {
    const w = mount(ThemePanel, { attachTo: document.body })
    await settle()
    return w
  }
  const names = (w) => w.findAll('.t-preset .t-name').map((n) => n.text())
  const activeName = (w) => w.find('.t-preset--active .t-name').text()

  it('lists the themes, marks the active one and chooses another', async () => {
    stored.active = 'preset-amber'
    const w = await panel()
    expect(names(w)).toEqual(['青', '琥珀'])
    expect(activeName(w)).toBe('琥珀')
    expect(w.findAll('.t-del')).toHaveLength(0)
    expect(w.find('.t-opacity-val').text()).toBe('55%')
    await w.findAll('.t-preset')[0].trigger('click')
    await settle()
    expect(native.calls('set_active_theme')).toEqual([{ id: 'preset-cyan' }])
    expect(activeName(w)).toBe('青')
    expect(document.documentElement.style.getPropertyValue('--theme-accent')).toBe(PRESETS[0].accent)
    w.unmount()
  })

  it('saves the trimmed name as a new active custom theme; a name of blanks cannot be saved', async () => {
    const w = await panel()
    await w.find('.t-name-input').setValue('   ')
    expect(w.find('.t-save-btn').attributes('disabled')).toBeDefined()
    await w.find('.t-name-input').setValue('  深海  ')
    await w.find('.t-save-btn').trigger('click')
    await settle()
    expect(native.calls('save_custom_theme')).toEqual([{ theme: { id: '', name: '深海', builtin: false, accent: PRESETS[0].accent, glow: PRESETS[0].glow, tint: PRESETS[0].tint, text: PRESETS[0].text } }])
    expect(names(w)).toEqual(['青', '琥珀', '深海'])
    expect(activeName(w)).toBe('深海')
    expect(w.find('.t-name-input').element.value).toBe('')
    w.unmount()
  })

  it('deletes a custom theme only when the confirmation is accepted', async () => {
    stored.themes.push({ ...PRESETS[1], id: 'user-1', name: '我的', builtin: false })
    stored.active = 'user-1'
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true)
    const w = await panel()
    await w.find('.t-del').trigger('click')
    await settle()
    expect(confirm).toHaveBeenLastCalledWith('删除此自定义主题？')
    expect(native.calls('delete_custom_theme')).toEqual([])
    expect(native.calls('set_active_theme')).toEqual([]) // the click stays on the delete button
    await w.find('.t-del').trigger('click')
    await settle()
    expect(native.calls('delete_custom_theme')).toEqual([{ id: 'user-1' }])
    expect(names(w)).toEqual(['青', '琥珀'])
    expect(activeName(w)).toBe('青')
    w.unmount()
  })

  it('previews an edited colour in this window only, and stores the idle opacity once per drag', async () => {
    vi.useFakeTimers()
    const w = await panel()
    await w.find('.t-advanced-toggle').trigger('click')
    await w.find('[data-color="accent"] .cr-alpha').setValue('50')
    const root = document.documentElement.style
    expect(root.getPropertyValue('--theme-accent')).toBe('rgba(103,232,249,0.50)')
    expect(root.getPropertyValue('--theme-tint-solid')).toBe('')
    expect(native.commands()).not.toContain('set_active_theme')

    const slider = w.find('.opacity-slider')
    for (const v of ['50', '40', '35']) {
      await slider.setValue(v)
      vi.advanceTimersByTime(100)
    }
    expect(root.getPropertyValue('--kivel-idle-opacity')).toBe('0.35')
    expect(w.find('.t-opacity-val').text()).toBe('35%')
    expect(native.calls('set_kivel_idle_opacity')).toEqual([])
    vi.advanceTimersByTime(100)
    expect(native.calls('set_kivel_idle_opacity')).toEqual([{ opacity: 0.35 }])
    w.unmount()
  })

  it('loads again on the next focus after a failed load, and only then', async () => {
    let failing = true
    const list = native.handlers.list_themes
    native.on('list_themes', () => {
      if (failing) throw '锁获取失败'
      return list()
    })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const w = await panel()
    expect(names(w)).toEqual([])
    failing = false
    window.dispatchEvent(new Event('focus'))
    await settle()
    expect(names(w)).toEqual(['青', '琥珀'])
    window.dispatchEvent(new Event('focus'))
    await settle()
    expect(native.calls('list_themes')).toHaveLength(2)
    w.unmount()
  })
})
