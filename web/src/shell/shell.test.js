import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import App from './App.vue'
import { applyIdleOpacity, applyPlatform, applyTheme, platformOf, skipLayoutUntilShown, solidTint } from './look.js'
import { viewForLabel } from './shell.js'
import { startLook } from './start.js'
import { installFakeNative, settle } from '../ui/testing/fakeNative.js'

const root = document.documentElement
const prop = (name) => root.style.getPropertyValue(name)
const THEME = { id: 'preset-rose', accent: 'rgba(251, 113, 133, .85)', glow: '#fb718588', tint: 'rgba(24, 8, 14, .8)', text: '#fff', name: 'x' }

beforeEach(() => {
  root.removeAttribute('style')
  root.removeAttribute('class')
  root.removeAttribute('data-platform')
  root.removeAttribute('data-system-fonts')
})

describe('solidTint', () => {
  it.each([
    ['rgba(8, 11, 22, 0.82)', 'rgb(8, 11, 22)'],
    ['rgba(10.5,20.4,30,0.5)', 'rgb(11, 20, 30)'],
    ['RGBA(1,2,3,.5)', 'rgb(1, 2, 3)'],
    ['rgb( 4 , 5 , 6 )', 'rgb(4, 5, 6)'],
    ['1px solid rgba(1,2,3,.5)', 'rgb(1, 2, 3)'],
    ['#0a0b16', '#0a0b16'],
    ['rgb(1 2 3 / 50%)', 'rgb(1 2 3 / 50%)'],
    ['rgba(1,2,3,50%)', 'rgba(1,2,3,50%)'],
  ])('%s -> %s', (input, output) => {
    expect(solidTint(input)).toBe(output)
  })
})

describe('the root look', () => {
  it('applies a theme to the five properties', () => {
    applyTheme(THEME)
    expect([prop('--theme-accent'), prop('--theme-glow'), prop('--theme-tint'), prop('--theme-text'), prop('--theme-tint-solid')]).toEqual([
      THEME.accent,
      THEME.glow,
      THEME.tint,
      THEME.text,
      'rgb(24, 8, 14)',
    ])
  })

  it('a colour the web view cannot read leaves the start colour, not a transparent card', () => {
    applyTheme(THEME)
    applyTheme({ ...THEME, tint: 'not-a-colour(1)', accent: 42, glow: '' })
    expect(prop('--theme-tint')).toBe('') // the style sheet's start value shows again
    expect(prop('--theme-tint-solid')).toBe('')
    expect(prop('--theme-accent')).toBe('')
    expect(prop('--theme-glow')).toBe('')
    expect(prop('--theme-text')).toBe(THEME.text)
  })

  it('writes the idle opacity in its shortest form and ignores what is no number', () => {
    applyIdleOpacity(0.55)
    expect(prop('--kivel-idle-opacity')).toBe('0.55')
    applyIdleOpacity(1)
    expect(prop('--kivel-idle-opacity')).toBe('1')
    for (const bad of ['0.3', null, Number.NaN]) applyIdleOpacity(bad)
    expect(prop('--kivel-idle-opacity')).toBe('1')
  })

  it('tells the platform by the user agent', () => {
    expect(platformOf('Mozilla/5.0 (Windows NT 10.0; Win64; x64)')).toBe('win')
    expect(platformOf('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toBe('mac')
    applyPlatform('Mozilla/5.0 (Windows NT 10.0)')
    expect(root.getAttribute('data-platform')).toBe('win')
  })

  it('names the system faces alone on Linux only', () => {
    const agents = [
      ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15', 'mac', true],
      ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'mac', false],
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)', 'win', false],
    ]
    for (const [agent, platform, system] of agents) {
      expect(applyPlatform(agent)).toBe(platform)
      expect(root.hasAttribute('data-system-fonts'), agent).toBe(system)
    }
  })
})

describe('a page loaded in a hidden window', () => {
  let state
  beforeEach(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
    document.documentElement.removeAttribute('data-unseen')
  })
  afterEach(() => {
    delete document.visibilityState
  })
  const unseen = () => document.documentElement.hasAttribute('data-unseen')
  const turn = (to) => {
    state = to
    document.dispatchEvent(new Event('visibilitychange'))
  }

  it('is laid out from its first show on, and stays so once hidden again', () => {
    state = 'hidden'
    skipLayoutUntilShown()
    expect(unseen()).toBe(true)
    turn('hidden') // an event that changes nothing
    expect(unseen()).toBe(true)
    turn('visible')
    expect(unseen()).toBe(false)
    turn('hidden')
    expect(unseen()).toBe(false)
  })

  it('a page whose window is shown is laid out at once', () => {
    state = 'visible'
    skipLayoutUntilShown()
    expect(unseen()).toBe(false)
  })
})

describe('start of a window', () => {
  const settings = (transparent_mode) => ({ transparent_mode, auto_launch: true })

  it('listens before it reads, so an event between a read and its answer is kept', async () => {
    const native = installFakeNative({
      get_settings: () => settings(true),
      get_active_theme: () => THEME,
      get_kivel_idle_opacity: () => 0.4,
    })
    const release = native.hold('get_active_theme')
    startLook('main')
    const order = native.posted.map((m) => (m.cmd === 'event.listen' ? `listen ${JSON.parse(m.args).event}` : m.cmd))
    expect(order).toEqual([
      'listen theme-changed',
      'listen kivel-opacity-changed',
      'listen transparent-mode-changed',
      'get_settings',
      'get_active_theme',
      'get_kivel_idle_opacity',
    ])
    // The read was answered before the change; the change's event reaches the page after it.
    release()
    await settle()
    native.emit('theme-changed', { ...THEME, accent: '#123456' })
    expect(prop('--theme-accent')).toBe('#123456')
    expect(prop('--kivel-idle-opacity')).toBe('0.4')
  })

  it.each([
    [true, false],
    [false, true],
    [undefined, true],
  ])('main with transparent_mode %s is opaque: %s', async (mode, opaque) => {
    installFakeNative({ get_settings: () => settings(mode), get_active_theme: () => THEME, get_kivel_idle_opacity: () => 0.55 })
    startLook('main')
    await settle()
    expect(root.classList.contains('opaque-kivel')).toBe(opaque)
  })

  it('follows transparent-mode-changed in main only; a payload that is not false clears it', async () => {
    for (const label of ['main', 'settings']) {
      root.removeAttribute('class')
      const native = installFakeNative({ get_settings: () => settings(true) }, { label })
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      startLook(label)
      await settle()
      native.emit('transparent-mode-changed', false)
      expect(root.classList.contains('opaque-kivel')).toBe(label === 'main')
      native.emit('transparent-mode-changed', 'false')
      expect(root.classList.contains('opaque-kivel')).toBe(false)
      if (label === 'settings') expect(native.calls('get_settings')).toEqual([])
    }
  })

  it('a failed read is only logged and keeps the start values', async () => {
    installFakeNative({}) // every read fails: no answers given
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    startLook('main')
    await settle()
    expect(warn.mock.calls.map((c) => c[0]).sort()).toEqual(['[main] 读取 transparent_mode 失败:', '[main] 读取主题失败:', '[main] 读取空闲透明度失败:'].sort())
    expect([prop('--theme-accent'), root.className]).toEqual(['', ''])
  })
})

describe('view choice', () => {
  it.each([
    ['main', 'main'],
    ['settings', 'settings'],
    ['theme', 'theme'],
    ['other', 'main'],
    ['', 'main'],
  ])('label %j shows the %s view', (label, view) => {
    expect(viewForLabel(label)).toBe(view)
  })

  const mountApp = (label) => mount(App, { props: { label }, global: { plugins: [createPinia()] }, attachTo: document.body })
  const CARDS = { main: 'kivel-card', settings: 'settings-card', theme: 'theme-card' }

  it.each(Object.entries(CARDS))('the %s window draws its view in the first render', (label, card) => {
    installFakeNative({}, { label })
    const w = mountApp(label)
    expect(w.find('.canvas .glass').classes()).toContain(card)
    w.unmount()
  })

  it.each([
    [false, 'off'],
    [true, null],
    [undefined, null],
  ])('a window with endlessAnimations %j marks the root %j', (endless, mark) => {
    installFakeNative({}, { label: 'main' })
    window.__HARBIX__ = { ...window.__HARBIX__, endlessAnimations: endless }
    root.setAttribute('data-endless-animations', 'stale')
    const w = mountApp('main')
    expect(root.getAttribute('data-endless-animations')).toBe(mark)
    w.unmount()
  })

  // The update unit listens at once, the drop unit once App is mounted; neither files or checks
  // anything outside the main view.
  it.each(['settings', 'theme'])('the %s window has the update unit and the drop unit, idle', async (label) => {
    const native = installFakeNative({ get_cursor_pos: () => [5, 5], move_files: () => ({ success: [], failed: [] }) }, { label })
    const w = mountApp(label)
    await settle(30)
    const listened = native.posted.filter((m) => m.cmd === 'event.listen').map((m) => JSON.parse(m.args).event)
    for (const event of ['update-download-progress', 'update-ready-to-install', 'file-drop:over', 'file-drop:leave', 'file-drop:drop']) {
      expect(listened).toContain(event)
    }
    native.emit('file-drop:over', { paths: [] })
    native.emit('file-drop:drop', { paths: ['/in/a.txt'] })
    await settle(30)
    expect(native.calls('get_cursor_pos').length).toBeGreaterThan(0)
    expect(native.calls('move_files')).toEqual([])
    expect(native.calls('check_update')).toEqual([])
    w.unmount()
  })

  it('main files a drop through the shell\'s drop unit, and once the settings view replaced the panel, no longer', async () => {
    const zone = { id: 'z', name: '区', target_path: '/t', color: 'blue', icon: '', conflict_strategy: '', enabled: true, classify_strategy: 'flat' }
    const native = installFakeNative({
      get_zones: () => [zone],
      get_watch_tasks: () => [],
      get_archive_stats: () => ({ total_count: 0, total_bytes: 0, today_count: 0 }),
      get_today_watch_entries: () => [],
      get_cursor_pos: () => [5, 5],
      move_files: ({ files }) => ({ success: files, failed: [] }),
      show_settings_window: () => {
        throw 'no window'
      },
    })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const w = mountApp('main')
    await settle(60)
    document.elementFromPoint = () => document.querySelector('[data-zone-id="z"]')
    native.emit('file-drop:drop', { paths: ['/in/a.txt'] })
    await settle(30)
    expect(native.calls('move_files')).toEqual([{ files: ['/in/a.txt'], target: '/t', classify: 'flat' }])
    await w.vm.shell.openSettings()
    await settle(30)
    native.emit('file-drop:drop', { paths: ['/in/b.txt'] })
    await settle(30)
    expect(native.calls('move_files')).toHaveLength(1)
    w.unmount()
    delete document.elementFromPoint
  })

  it('a failed settings window shows the settings view in main, shown again, and its close returns', async () => {
    const native = installFakeNative({
      show_settings_window: () => {
        throw '创建设置窗口失败'
      },
    })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const w = mountApp('main')
    const { shell } = w.vm
    await shell.openSettings()
    await settle()
    expect(w.find('.glass').classes()).toContain('settings-card')
    expect(native.posted.filter((m) => m.kind === 'invoke').map((m) => m.cmd)).toContain('window.show')
    await shell.closeSettings()
    await settle()
    expect(w.find('.glass').classes()).toContain('kivel-card')
    expect(native.calls('hide_settings_window')).toEqual([])
    w.unmount()
  })
})
