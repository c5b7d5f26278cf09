import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createShell, provideShell } from '../../shell/shell.js'
import { installFakeNative, settle } from '../../ui/testing/fakeNative.js'
import SettingsPanel from './SettingsPanel.vue'
import WatchTaskPanel from './WatchTaskPanel.vue'

const STORED = {
  notify_on_success: false,
  auto_update: false,
  auto_launch: true,
  transparent_mode: true,
  telemetry_enabled: false,
  onboarding_completed: true,
  help_qq: '',
  help_email: 'help@example.org',
  help_website: 'example.org',
}

let native
let mounted
function mountIn(component) {
  const Root = defineComponent({
    setup() {
      provideShell(createShell('settings'))
      return () => h(component)
    },
  })
  mounted = mount(Root, { global: { plugins: [createPinia()] }, attachTo: document.body })
  return mounted
}

beforeEach(() => {
  native = installFakeNative(
    {
      get_zones: () => [],
      save_zones: () => null,
      get_settings: () => ({ ...STORED }),
      save_settings: () => null,
      hide_settings_window: () => null,
      get_watch_tasks: () => [],
      upsert_watch_task: () => null,
      'app.version': () => '1.0.12',
      'path.resolve_directory': () => '/home/u',
      'path.join': ({ paths }) => paths.join('/'),
    },
    { label: 'settings' },
  )
  vi.stubGlobal('requestAnimationFrame', (f) => setTimeout(f, 0))
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  mounted?.unmount()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const switchesOf = (w) =>
  Object.fromEntries(w.findAll('[data-switch]').map((r) => [r.attributes('data-switch'), r.find('input').element.checked]))
const flip = (w, key) => w.find(`[data-switch=${key}] input`).setValue(!w.find(`[data-switch=${key}] input`).element.checked)
const save = async (w) => {
  await w.find('.settings-footer .save').trigger('click')
  await flushPromises()
  await settle()
}

describe('the settings page', () => {
  it('shows the stored switches and help texts, keeping a fallback where a text is empty', async () => {
    const w = mountIn(SettingsPanel)
    expect(switchesOf(w)).toEqual({ transparent_mode: true, notify_on_success: true, auto_update: true, auto_launch: false, telemetry_enabled: true })
    await flushPromises()
    expect(switchesOf(w)).toEqual({ transparent_mode: true, notify_on_success: false, auto_update: false, auto_launch: true, telemetry_enabled: false })
    expect(w.find('[data-contact=qq]').text()).toBe('800123456')
    expect(w.find('[data-contact=email]').text()).toBe('help@example.org')
    await w.find('[data-contact=website]').trigger('click')
    expect(native.calls('open_url')).toEqual([{ url: 'https://example.org' }])
  })

  // Before the answer, and after one with no website, the website is the service's host.
  it.each([
    ['', 'http://127.0.0.1:1', '127.0.0.1:1', '127.0.0.1:1'],
    ['', 'https://files.example.net', 'files.example.net', 'files.example.net'],
    ['example.org', 'https://files.example.net', 'files.example.net', 'example.org'],
  ])('with the stored website %j and the service %s it reads %j, then %j', async (stored, service, before, after) => {
    window.__HARBIX__ = { ...window.__HARBIX__, serviceBaseUrl: service }
    native.on('get_settings', () => ({ ...STORED, help_website: stored }))
    const w = mountIn(SettingsPanel)
    expect(w.find('[data-contact=website]').text()).toBe(before)
    await flushPromises()
    expect(w.find('[data-contact=website]').text()).toBe(after)
  })

  it('keeps the window open and shows the error when the save fails', async () => {
    native.on('save_settings', () => {
      throw '保存配置失败: Is a directory (os error 21)'
    })
    const w = mountIn(SettingsPanel)
    await flushPromises()
    await save(w)
    expect(w.find('.save-error').text()).toBe('保存失败：保存配置失败: Is a directory (os error 21)')
    expect(native.calls('hide_settings_window')).toEqual([])
    native.on('save_settings', () => null)
    await save(w)
    expect(w.find('.save-error').text()).toBe('')
    expect(native.calls('hide_settings_window')).toHaveLength(1)
  })

  it('stores the switches only after one read succeeded, reading again first', async () => {
    native.on('get_settings', () => {
      throw '锁获取失败'
    })
    const w = mountIn(SettingsPanel)
    await flushPromises()
    await save(w)
    expect(native.calls('save_settings')).toEqual([])
    expect(w.find('.save-error').text()).toBe('保存失败：锁获取失败')
    expect(native.calls('hide_settings_window')).toEqual([])

    native.on('get_settings', () => ({ ...STORED }))
    await save(w)
    expect(native.calls('save_settings')).toEqual([
      { settings: { notify_on_success: false, auto_update: false, auto_launch: true, transparent_mode: true, telemetry_enabled: false } },
    ])
  })

  it('re-reads on focus and on zones-updated what the user has not moved', async () => {
    const w = mountIn(SettingsPanel)
    await flushPromises()
    await flip(w, 'notify_on_success') // false -> true by the user
    native.on('get_settings', () => ({ ...STORED, auto_launch: false, notify_on_success: false })) // the tray switched launch at login off
    native.on('get_zones', () => [{ id: 'zone-a', name: 'A', target_path: '/a', color: 'blue', icon: 'folder', conflict_strategy: 'rename', enabled: true }])
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(switchesOf(w)).toMatchObject({ notify_on_success: true, auto_launch: false })
    expect(w.findAll('[data-zone-id]').map((z) => z.attributes('data-zone-id'))).toEqual(['zone-a'])

    // A zone removed elsewhere drops out before the next save stores the list.
    native.on('get_zones', () => [])
    native.emit('zones-updated', null)
    await flushPromises()
    await save(w)
    expect(native.calls('save_zones').at(-1)).toEqual({ zones: [] })
    expect(native.calls('save_settings').at(-1).settings).toMatchObject({ notify_on_success: true, auto_launch: false })
  })

  it('scrolls to the watch tasks on a request that comes before any of its reads answered', async () => {
    const scrolled = []
    Element.prototype.scrollIntoView = function (options) {
      scrolled.push([this.id, options])
    }
    try {
      mountIn(SettingsPanel)
      // A rebuilt window's page gets the request queued for it as soon as it says it is ready.
      native.emit('settings:scroll-to-watch', null)
      await flushPromises()
      await new Promise((r) => setTimeout(r, 5))
      expect(scrolled).toEqual([['section-watch', { behavior: 'smooth', block: 'start' }]])
    } finally {
      delete Element.prototype.scrollIntoView
    }
  })

  it('scrolls only once the zone list above the watch tasks is on the page', async () => {
    const scrolled = []
    Element.prototype.scrollIntoView = function () {
      scrolled.push([this.id, document.querySelectorAll('[data-zone-id]').length])
    }
    try {
      native.on('get_zones', () => [{ id: 'zone-a', name: 'A', target_path: '/a', color: 'blue', icon: 'folder', conflict_strategy: 'rename', enabled: true }])
      const release = native.hold('get_zones')
      mountIn(SettingsPanel)
      native.emit('settings:scroll-to-watch', null)
      await flushPromises()
      await new Promise((r) => setTimeout(r, 40))
      expect(scrolled).toEqual([])
      release()
      await flushPromises()
      await new Promise((r) => setTimeout(r, 40))
      expect(scrolled).toEqual([['section-watch', 1]])
    } finally {
      delete Element.prototype.scrollIntoView
    }
  })

  it.each([
    { what: 'a failed check shows the failure, no alert', check: () => Promise.reject('网络错误'), alerts: [], confirms: [], row: '检查更新失败：网络错误' },
    { what: 'no update says so', check: () => ({ available: false, version: null, notes: null, date: null }), alerts: ['已是最新版本'], confirms: [], row: '' },
    {
      what: 'an update asks before installing',
      check: () => ({ available: true, version: '2.0.0', notes: null, date: null }),
      alerts: [],
      confirms: ['检测到新版本 v2.0.0，是否立即下载并安装？'],
      row: '',
    },
  ])('the update button: $what', async ({ check, alerts, confirms, row }) => {
    native.on('check_update', check)
    const seen = { alerts: [], confirms: [] }
    vi.stubGlobal('alert', (t) => seen.alerts.push(t))
    vi.stubGlobal('confirm', (t) => (seen.confirms.push(t), false))
    const w = mountIn(SettingsPanel)
    await flushPromises()
    await w.find('.update-row .check-button').trigger('click')
    await flushPromises()
    expect(seen).toEqual({ alerts, confirms })
    expect(w.findAll('.update-row .update-error').map((e) => e.text()).join('')).toBe(row)
    expect(native.calls('install_update')).toEqual([])
  })
})

describe('the watch-task panel', () => {
  const card = (w, i) => w.findAll('.task-card')[i]

  it('keeps a new card through the reloads that the folder picker sets off, then stores it', async () => {
    let stored = []
    native.on('get_watch_tasks', () => stored)
    native.on('upsert_watch_task', ({ task }) => {
      stored = [...stored.filter((t) => t.id !== task.id), task]
      return null
    })
    const picks = ['/home/u/in', '/home/u/out']
    native.on('pick_folder_zh', () => {
      // Closing the picker focuses the window twice.
      window.dispatchEvent(new Event('focus'))
      window.dispatchEvent(new Event('focus'))
      return picks.shift()
    })
    const w = mountIn(WatchTaskPanel)
    await flushPromises()
    expect(w.find('.tasks-empty').exists()).toBe(true)
    await w.find('.add-task').trigger('click')
    expect(card(w, 0).text()).toContain('点击选择…')
    await card(w, 0).find('.watch-folder').trigger('click')
    await flushPromises()
    expect(w.findAll('.task-card')).toHaveLength(1)
    expect(native.calls('upsert_watch_task')).toEqual([])
    await card(w, 0).find('.target-folder').trigger('click')
    await flushPromises()
    expect(native.calls('upsert_watch_task')).toEqual([
      { task: { id: expect.stringMatching(/^watch-\d+$/), watch_path: '/home/u/in', target_root: '/home/u/out', enabled: false, keep_original: true, classify_strategy: 'date_full' } },
    ])
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(w.findAll('.task-card')).toHaveLength(1)
  })

  it('takes off the very card whose quick-add failed, not the last one', async () => {
    native.on('detect_messenger_paths', () => [{ app: 'wechat', label: '微信 · wx', account: 'wx', path: '/home/u/wx', exists: true }])
    let fail
    native.on('upsert_watch_task', () => new Promise((_, reject) => (fail = reject)))
    const w = mountIn(WatchTaskPanel)
    await flushPromises()
    await w.find('.quick-box .scan').trigger('click')
    await flushPromises()
    await w.find('.detected .quick-add').trigger('click')
    await flushPromises()
    await w.find('.add-task').trigger('click') // a card added while the upsert waits
    fail('锁获取失败')
    await flushPromises()
    const left = w.findAll('.task-card')
    expect(left).toHaveLength(1)
    expect(left[0].text()).toContain('点击选择…')
    expect(w.find('.detected .quick-add').exists()).toBe(true)
  })

  it('makes a further stored task at each click on a template', async () => {
    const w = mountIn(WatchTaskPanel)
    await flushPromises()
    for (let i = 0; i < 2; i++) await w.find('[data-template=work-docs]').trigger('click')
    await flushPromises()
    const sent = native.calls('upsert_watch_task').map((c) => c.task)
    expect(sent).toHaveLength(2)
    expect(sent[0].id).not.toBe(sent[1].id)
    expect(sent[0]).toEqual({
      id: expect.stringMatching(/^watch-\d+-work-docs$/),
      watch_path: '/home/u/Documents/工作',
      target_root: '/home/u/Documents/Harbix/工作存档',
      enabled: false,
      keep_original: true,
      classify_strategy: 'date_month',
    })
    expect(w.findAll('.task-card')).toHaveLength(2)
  })

  it('turns a card off with the reason when its task cannot start', async () => {
    native.on('get_watch_tasks', () => [{ id: 'watch-1', watch_path: '/x/y/z', target_root: '/t', enabled: false, keep_original: true, classify_strategy: 'flat' }])
    native.on('toggle_watch_task', () => {
      throw '监听目录不存在: /x/y/z'
    })
    const w = mountIn(WatchTaskPanel)
    await flushPromises()
    await card(w, 0).find('.task-switch').trigger('click')
    await flushPromises()
    expect(card(w, 0).find('.task-switch').attributes('aria-checked')).toBe('false')
    expect(card(w, 0).find('.status').text()).toBe('未启动 · …/y/z · /x/y/z')
  })

  it('shows while a running task\'s folder is missing, and clears it once the folder is back', async () => {
    native.on('get_watch_tasks', () => [
      { id: 'watch-1', watch_path: '/x/y/z', target_root: '/t', enabled: true, keep_original: true, classify_strategy: 'flat' },
      { id: 'watch-2', watch_path: '/a/b', target_root: '/t', enabled: true, keep_original: true, classify_strategy: 'flat' },
    ])
    const w = mountIn(WatchTaskPanel)
    await flushPromises()
    native.emit('watch-task-status', { task_id: 'watch-1', message: '监听目录不存在: /x/y/z' })
    await flushPromises()
    expect(card(w, 0).find('.status').text()).toBe('监听中 · …/y/z · 监听目录不存在: /x/y/z')
    expect(card(w, 0).find('.message').classes()).toContain('text-rose-400')
    expect(card(w, 1).find('.message').exists()).toBe(false)
    native.emit('watch-task-status', { task_id: 'watch-1', message: '' })
    await flushPromises()
    expect(card(w, 0).find('.status').text()).toBe('监听中 · …/y/z')
  })
})
