import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import App from '../../shell/App.vue'
import { installFakeNative, settle } from '../../ui/testing/fakeNative.js'
import { DRAG_REGION_ATTRIBUTE } from '../../bridge/index.js'

const zone = (id, target = `/t/${id}`, more = {}) => ({
  id, name: `区 ${id}`, target_path: target, color: 'blue', icon: '📁', conflict_strategy: '', enabled: true, classify_strategy: 'flat', ...more,
})
const task = (id, enabled = true) => ({ id, watch_path: `/w/${id}`, target_root: `/out/${id}`, enabled, keep_original: false, classify_strategy: 'date_full' })

// A native side with an archive that grows with each filing.
function native(overrides = {}) {
  const state = { total: 0, zones: [zone('zone-a'), zone('zone-b')], tasks: [task('t1'), task('t2', false)] }
  const fake = installFakeNative({
    get_zones: () => state.zones,
    get_archive_stats: () => ({ total_count: state.total, total_bytes: 0, today_count: 0 }),
    get_today_watch_entries: () => [{ src: '/w/t1/a.pdf' }, { src: '/w/t1/b.pdf' }],
    get_watch_tasks: () => state.tasks,
    get_cursor_pos: () => [10, 10],
    move_files: ({ files }) => {
      state.total += files.length
      return { success: files, failed: [] }
    },
    log_funnel_event: () => null,
    toggle_watch_task: () => null,
    save_zones: () => null,
    show_settings_window: () => null,
    ...overrides,
  })
  fake.state = state
  return fake
}

let wrapper
async function mountPanel() {
  wrapper = mount(App, { props: { label: 'main' }, global: { plugins: [createPinia()] }, attachTo: document.body })
  await settle(60)
  return wrapper
}
// The drop lands on the row of `id` (the page element under the cursor).
function cursorOver(id) {
  document.elementFromPoint = () => (id ? document.querySelector(`[data-zone-id="${id}"] .zone-name`) : null)
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  vi.stubGlobal('requestAnimationFrame', (f) => setTimeout(f, 16))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

describe('mount sequence', () => {
  it('listens first, then reads zones, counters and tasks once, and runs the first-run test on them', async () => {
    const fake = native()
    await mountPanel()
    const order = fake.posted
      .filter((m) => m.kind === 'invoke' && !m.cmd.startsWith('window.') && m.cmd !== 'event.listen' ? true : m.cmd === 'event.listen')
      .map((m) => (m.cmd === 'event.listen' ? `listen ${JSON.parse(m.args).event}` : m.cmd))
      // The update check is started, never waited for: its place in the order does not matter.
      .filter((c) => !['get_settings', 'get_active_theme', 'get_kivel_idle_opacity', 'check_update'].includes(c) && !/theme-changed|opacity-changed|transparent-mode/.test(c))
    // The drop unit listens for drags of its own, which the reads have nothing to do with.
    const firstRead = order.indexOf('get_zones')
    expect(order.slice(0, firstRead).filter((c) => !c.startsWith('listen file-drop:')).sort()).toEqual(
      ['listen file-classified', 'listen window:resized', 'listen zones-updated', 'listen update-download-progress', 'listen update-ready-to-install'].sort(),
    )
    expect(order.filter((c) => c.startsWith('listen file-drop:')).sort()).toEqual(['listen file-drop:drop', 'listen file-drop:leave', 'listen file-drop:over'])
    // The three first reads go out together and the counters' second read follows their first;
    // the first-run test takes the task list they read.
    const reads = order.slice(firstRead).filter((c) => c.startsWith('get_'))
    expect(reads.slice(0, 3).sort()).toEqual(['get_archive_stats', 'get_watch_tasks', 'get_zones'])
    expect(reads.slice(3)).toEqual(['get_today_watch_entries'])
    // Two frames after the zones and the strip are drawn, the page tells the native side it is
    // whole, once.
    await vi.advanceTimersByTimeAsync(40)
    expect(fake.posted.filter((m) => m.kind === 'whole')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(fake.posted.filter((m) => m.kind === 'whole')).toHaveLength(1)
    expect(fake.calls('get_watch_tasks')).toHaveLength(1)
    expect(wrapper.findAll('[data-zone-id]').map((r) => r.attributes('data-zone-id'))).toEqual(['zone-a', 'zone-b'])
    // Only the enabled task is listed; its badge counts today's entries below its folder.
    expect(wrapper.findAll('.strip-task').map((b) => b.text())).toEqual(['t12'])
  })

  it.each([
    ['a new configuration', [zone('zone-1', ''), zone('zone-2', '')], [], null, true],
    ['a disabled zone with a folder', [zone('zone-1', '/t', { enabled: false })], [], null, false],
    ['a disabled watch task', [zone('zone-1', '')], [task('t', false)], null, false],
    ['an earlier dismissal', [zone('zone-1', '')], [], '1', false],
  ])('first-run wizard with %s', async (_, zones, tasks, flag, opens) => {
    const fake = native()
    fake.state.zones = zones
    fake.state.tasks = tasks
    if (flag) localStorage.setItem('onboarding_completed', flag)
    await mountPanel()
    await vi.advanceTimersByTimeAsync(799)
    expect(wrapper.find('.wiz-wrap').exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper.find('.wiz-wrap').exists()).toBe(opens)
  })

  it('shows neither rows nor the empty state until the zones have been read', async () => {
    const fake = native()
    const release = fake.hold('get_zones')
    await mountPanel()
    expect([wrapper.find('.empty-state').exists(), wrapper.findAll('[data-zone-id]').length]).toEqual([false, 0])
    release()
    await settle(60)
    expect(wrapper.find('.empty-state').exists()).toBe(false)
    expect(wrapper.findAll('[data-zone-id]').map((r) => r.attributes('data-zone-id'))).toEqual(['zone-a', 'zone-b'])
  })

  it('opens the history from the title bar before the first reads are answered', async () => {
    const fake = native()
    const release = fake.hold('get_zones')
    await mountPanel()
    await wrapper.find('.title-btn[title="归档历史"]').trigger('click')
    await settle(60)
    expect(wrapper.find('.hp-card').exists()).toBe(true)
    release()
    await settle(60)
    expect(wrapper.find('.hp-card').exists()).toBe(true)
  })

  it('all zones disabled: the empty state, whose scan button opens the wizard', async () => {
    const fake = native()
    fake.state.zones = [zone('zone-1', '/t', { enabled: false })]
    await mountPanel()
    expect(wrapper.find('.empty-state').text()).toContain('还没有归档目标')
    await wrapper.find('.empty-scan').trigger('click')
    expect(wrapper.find('.wiz-wrap').exists()).toBe(true)
  })
})

describe('drops', () => {
  it('files into the zone under the cursor, shows the toast and the pill, sends first_archive once', async () => {
    const fake = native()
    await mountPanel()
    expect(wrapper.find('.archive-pill').exists()).toBe(false)
    cursorOver('zone-b')
    fake.emit('file-drop:drop', { paths: [' /in/a.txt ', '/in/b.txt', ''] })
    await settle(60)
    expect(fake.calls('move_files')).toEqual([{ files: ['/in/a.txt', '/in/b.txt'], target: '/t/zone-b', classify: 'flat' }])
    expect(wrapper.find('.toast').text()).toContain('已归档 2 个文件')
    expect(wrapper.find('.toast').text()).toContain('区 zone-b')
    expect(wrapper.find('.archive-pill').text().replace(/\s/g, '')).toBe('已归档2·省1分钟')
    await vi.advanceTimersByTimeAsync(40)
    expect(wrapper.find('.kivel-card').classes()).toContain('kivel-jelly')

    fake.emit('file-drop:drop', { paths: ['/in/c.txt'] })
    await settle(60)
    expect(wrapper.find('.archive-pill').text().replace(/\s/g, '')).toBe('已归档3·省2分钟')
    expect(fake.calls('log_funnel_event')).toEqual([{ event: 'first_archive' }])
  })

  it('an archive that had filings before sends no first_archive', async () => {
    const fake = native()
    fake.state.total = 5
    await mountPanel()
    cursorOver('zone-a')
    fake.emit('file-drop:drop', { paths: ['/in/a.txt'] })
    await settle(60)
    expect(fake.calls('log_funnel_event')).toEqual([])
  })

  it('failures show the failure toast, not the success toast, and still refresh the counters', async () => {
    const fake = native({
      move_files: ({ files }) => ({ success: files.slice(0, 2), failed: [{ path: files[2], reason: '文件不存在（已等待 2s，可能是微信临时文件被清理）' }] }),
    })
    await mountPanel()
    cursorOver('zone-a')
    const statsBefore = fake.calls('get_archive_stats').length
    fake.emit('file-drop:drop', { paths: ['/a', '/b', '/c'] })
    await settle(60)
    expect(wrapper.find('.toast').text()).toContain('⚠️ 部分文件失败')
    expect(wrapper.find('.toast').text()).toContain('文件不存在')
    expect(wrapper.find('.toast').classes()).toContain('toast-error')
    expect(fake.calls('get_archive_stats').length).toBe(statsBefore + 1)
  })

  it('while a filing runs the title and the hint say so', async () => {
    const fake = native()
    await mountPanel()
    cursorOver('zone-a')
    const release = fake.hold('move_files')
    fake.emit('file-drop:drop', { paths: ['/a'] })
    await settle(30)
    expect(wrapper.find('.drag-handle').text()).toContain('归档中…')
    expect(wrapper.find('.panel-hint').text()).toBe('移动中…')
    expect(wrapper.find('.kivel-card').classes()).toContain('kivel-processing')
    expect(wrapper.findComponent({ name: 'CardGlow' }).props('kind')).toBe('processing')
    expect(wrapper.find('.card-glow').classes()).toContain('card-glow-on')
    release()
    await settle(60)
    expect(wrapper.find('.drag-handle').text()).toContain('Harbix')
    expect(wrapper.find('.panel-hint').text()).toBe('')
    expect(wrapper.find('.card-glow').classes()).not.toContain('card-glow-on')
  })

  it('a filing the native side refuses shows its text in the error toast and leaves the counters', async () => {
    const fake = native({ move_files: () => Promise.reject("无法创建目标目录 '/t/zone-a': Permission denied") })
    await mountPanel()
    cursorOver('zone-a')
    const statsBefore = fake.calls('get_archive_stats').length
    fake.emit('file-drop:drop', { paths: ['/a'] })
    await settle(60)
    expect(wrapper.find('.toast-title').text()).toBe('❌ 归档出错')
    expect(wrapper.find('.toast-body').text()).toBe("无法创建目标目录 '/t/zone-a': Permission denied")
    expect(wrapper.find('.toast').classes()).toContain('toast-error')
    expect(fake.calls('get_archive_stats').length).toBe(statsBefore)
    expect(fake.calls('log_funnel_event')).toEqual([])
  })

  it('a zone without a folder tells so and files nothing', async () => {
    const fake = native()
    fake.state.zones = [zone('zone-a', '')]
    await mountPanel()
    cursorOver('zone-a')
    fake.emit('file-drop:drop', { paths: ['/a'] })
    await settle(60)
    expect(wrapper.find('.toast').text()).toContain('⚠️ 未设置归档路径')
    expect(fake.calls('move_files')).toEqual([])
  })

  it('a drag lights the row under the cursor and the title says so', async () => {
    const fake = native()
    await mountPanel()
    cursorOver('zone-a')
    fake.emit('file-drop:over', { paths: [] })
    await settle(30)
    expect(wrapper.findAll('.zone-active').map((r) => r.attributes('data-zone-id'))).toEqual(['zone-a'])
    expect(wrapper.find('.drag-handle').text()).toContain('松手归档')
    expect(wrapper.find('.kivel-card').classes()).toContain('kivel-ready')
    expect(wrapper.findComponent({ name: 'CardGlow' }).props('kind')).toBe('ready')
    cursorOver(null)
    await vi.advanceTimersByTimeAsync(60)
    expect(wrapper.findAll('.zone-active')).toHaveLength(0)
    fake.emit('file-drop:leave')
    await settle(30)
    expect(wrapper.find('.drag-handle').text()).toContain('Harbix')
    expect(wrapper.findComponent({ name: 'CardGlow' }).props('kind')).toBe('')
  })
})

describe('watch strip', () => {
  it('pause toggles every listed task; a later reload lists only running tasks and the pause stays set', async () => {
    const fake = native()
    fake.state.tasks = [task('t1'), task('t2')]
    await mountPanel()
    await wrapper.find('.strip-label').trigger('click')
    await settle(30)
    expect(fake.calls('toggle_watch_task')).toEqual([{ taskId: 't1', enabled: false }, { taskId: 't2', enabled: false }])
    expect(wrapper.find('.strip-label').text()).toContain('已暂停')
    expect(wrapper.find('.strip-dot').classes()).toContain('dot-paused')
    // A file filed while paused refreshes the counters without the flash.
    fake.emit('file-classified')
    await settle(30)
    expect(wrapper.find('.strip-dot').classes()).not.toContain('dot-flash')
    // A reload lists the running tasks only: the paused ones drop out, the pause holds.
    fake.state.tasks = [task('t1', false), task('t2', false), task('t3')]
    fake.emit('zones-updated')
    await settle(30)
    expect(wrapper.findAll('.strip-task')).toHaveLength(1)
    expect(wrapper.find('.strip-label').text()).toContain('已暂停')
    expect(wrapper.find('.strip-dot').classes()).toContain('dot-paused')
    // So does the reload after the wizard's pass.
    window.dispatchEvent(new CustomEvent('onboarding-success', { detail: { count: 1, target: '/b' } }))
    await settle(30)
    expect(wrapper.find('.strip-label').text()).toContain('已暂停')
    // Resuming switches on what the strip lists now.
    await wrapper.find('.strip-label').trigger('click')
    await settle(30)
    expect(fake.calls('toggle_watch_task').slice(2)).toEqual([{ taskId: 't3', enabled: true }])
    expect(wrapper.find('.strip-label').text()).toContain('监听中')
  })

  it('a filing flashes the dot for 300 ms', async () => {
    const fake = native()
    await mountPanel()
    fake.emit('file-classified')
    await settle(10)
    expect(wrapper.find('.strip-dot').classes()).toContain('dot-flash')
    await vi.advanceTimersByTimeAsync(300)
    expect(wrapper.find('.strip-dot').classes()).toContain('dot-live')
  })

  it('the reload after a filing shows the new counts in the badges, the tooltips and the pill', async () => {
    const entries = [{ src: '/w/t1/a.pdf' }]
    const fake = native({ get_today_watch_entries: () => entries.map((e) => ({ ...e })) })
    fake.state.tasks = [task('t1'), task('t2')]
    await mountPanel()
    const strip = () => wrapper.findAll('.strip-task').map((b) => [b.text(), b.attributes('title').split('\n')[1]])
    expect(strip()).toEqual([['t11', '今日已归档: 1 个'], ['t2', '今日已归档: 0 个']])
    for (const [src, t1, t2] of [['/w/t2/c.pdf', 1, 1], ['/w/t1/sub/d.pdf', 2, 1], ['/w/t10/e.pdf', 2, 1]]) {
      entries.push({ src })
      fake.state.total += 1
      fake.emit('file-classified')
      await settle(30)
      await vi.advanceTimersByTimeAsync(250)
      expect(strip()).toEqual([[`t1${t1}`, `今日已归档: ${t1} 个`], [`t2${t2}`, `今日已归档: ${t2} 个`]])
      expect(wrapper.find('.archive-pill .pill-number').text()).toBe(String(fake.state.total))
    }
    // A task listed later is counted in the entries already there.
    fake.state.tasks = [task('t1'), task('t2'), task('t10')]
    fake.emit('zones-updated')
    await settle(30)
    expect(strip()[2]).toEqual(['t101', '今日已归档: 1 个'])
  })

  it('a burst of filings reads the log at most twice more', async () => {
    const fake = native()
    await mountPanel()
    const before = fake.calls('get_archive_stats').length
    const release = fake.hold('get_archive_stats')
    for (let i = 0; i < 30; i++) fake.emit('file-classified')
    await settle(30)
    expect(fake.calls('get_archive_stats').length).toBe(before + 1)
    release()
    await settle(60)
    await vi.advanceTimersByTimeAsync(250)
    expect(fake.calls('get_archive_stats').length).toBe(before + 2)
    expect(fake.calls('get_today_watch_entries').length).toBe(before + 2)
  })

  it('filings that keep coming reload at most 4 times a second, once after the last, and flash until 300 ms after it', async () => {
    const fake = native()
    await mountPanel()
    const before = fake.calls('get_archive_stats').length
    for (let t = 0; t < 2000; t += 20) {
      fake.emit('file-classified')
      await vi.advanceTimersByTimeAsync(20)
    }
    expect(wrapper.find('.strip-dot').classes()).toContain('dot-flash')
    expect(vi.getTimerCount()).toBeLessThanOrEqual(4)
    await vi.advanceTimersByTimeAsync(300)
    const reloads = fake.calls('get_archive_stats').length - before
    expect(reloads).toBeGreaterThanOrEqual(8)
    expect(reloads).toBeLessThanOrEqual(2 * 4 + 2)
    expect(fake.calls('get_today_watch_entries').length - before).toBe(reloads)
    expect(wrapper.find('.strip-dot').classes()).toContain('dot-live')
  })

  it('"管理" opens the settings and asks for the watch section, once more later for a rebuilt window', async () => {
    const fake = native()
    await mountPanel()
    await wrapper.find('.strip-manage').trigger('click')
    await settle(20)
    expect(fake.calls('show_settings_window')).toHaveLength(1)
    const scrolls = () => fake.calls('event.emit').filter((a) => a.event === 'settings:scroll-to-watch')
    await vi.advanceTimersByTimeAsync(199)
    expect(scrolls()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(scrolls()).toEqual([{ event: 'settings:scroll-to-watch', payload: null }])
    await vi.advanceTimersByTimeAsync(1300)
    expect(scrolls()).toHaveLength(2)
  })

  it('a folder that cannot be opened shows an error toast', async () => {
    native({ open_folder: () => Promise.reject('打开文件夹失败: No such program') })
    await mountPanel()
    await wrapper.find('.strip-task').trigger('click')
    await settle(20)
    expect(wrapper.find('.toast').text()).toContain('⚠️ 无法打开文件夹')
    expect(wrapper.find('.toast').text()).toContain('打开文件夹失败: No such program')
  })
})

describe('panel', () => {
  it('only the title bar drags the window; rows, strip and footer do not', async () => {
    native()
    await mountPanel()
    const dragging = [...document.querySelectorAll(`[${DRAG_REGION_ATTRIBUTE}]`)]
    expect(dragging.length).toBeGreaterThan(0)
    expect(dragging.every((e) => e.closest('.drag-handle'))).toBe(true)
    expect(dragging.some((e) => e.closest('.title-buttons'))).toBe(false)
  })

  it('the resize grip starts a south-east resize; resizes are saved once in logical pixels', async () => {
    const fake = native({ 'window.scale_factor': () => 2, save_main_window_size: () => null })
    await mountPanel()
    document.querySelector('.resize-handle').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(fake.calls('window.start_resize_dragging')).toEqual([{ direction: 'SouthEast' }])
    for (let i = 0; i < 10; i++) {
      fake.emit('window:resized', { width: 600 + i, height: 1000 })
      await vi.advanceTimersByTimeAsync(100)
    }
    fake.emit('window:resized', { width: 600, height: 1000 })
    await vi.advanceTimersByTimeAsync(500)
    await settle(10)
    expect(fake.calls('save_main_window_size')).toEqual([{ width: 300, height: 500 }])
  })

  it.each([
    ['an available update', { available: true, version: '1.2.0', notes: null }, true],
    ['no update', { available: false }, false],
  ])('checks for an update at start and shows the banner in the card: %s', async (_, answer, shown) => {
    const fake = native({ check_update: () => answer })
    await mountPanel()
    expect(fake.calls('check_update')).toHaveLength(1)
    expect(wrapper.find('.kivel-card .update-banner.panel-banner').exists()).toBe(shown)
  })

  it('a removed row disappears at once and the list is saved whole', async () => {
    const fake = native()
    await mountPanel()
    await wrapper.find('[data-zone-id="zone-a"] .zone-btn-remove').trigger('click')
    expect(wrapper.findAll('[data-zone-id]').map((r) => r.attributes('data-zone-id'))).toEqual(['zone-b'])
    await settle(10)
    expect(fake.calls('save_zones')).toEqual([{ zones: [zone('zone-b')] }])
    expect(fake.calls('open_folder')).toEqual([])
  })
})
