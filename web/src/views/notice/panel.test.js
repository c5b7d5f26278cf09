// The notice and the share prompt as the main panel runs them: the fetch 5 s after start from the
// address the native side hands over, and the milestone test after drops only.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import App from '../../shell/App.vue'
import { installFakeNative, settle } from '../../ui/testing/fakeNative.js'

const ZONE = { id: 'z', name: '收件', target_path: '/t/z', color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat' }
const NOTICE = { id: 3, title: '维护通知', body: '今晚维护' }

let wrapper
let fake
let fetchMock
beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  vi.stubGlobal('requestAnimationFrame', (f) => setTimeout(f, 16))
  fetchMock = vi.fn(async () => new Response(JSON.stringify({ ok: true, notice: NOTICE })))
  vi.stubGlobal('fetch', fetchMock)
  const state = { total: 98 }
  fake = installFakeNative(
    {
      get_zones: () => [ZONE],
      get_archive_stats: () => ({ total_count: state.total, total_bytes: 0, today_count: 0 }),
      get_today_watch_entries: () => [],
      get_watch_tasks: () => [],
      get_cursor_pos: () => [10, 10],
      move_files: ({ files }) => {
        state.total += files.length
        return { success: files, failed: [] }
      },
      log_funnel_event: () => null,
    },
    { serviceBaseUrl: 'http://127.0.0.1:4321' },
  )
  fake.state = state
  document.elementFromPoint = () => document.querySelector('[data-zone-id="z"] .zone-name')
})
afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

async function mountPanel() {
  wrapper = mount(App, { props: { label: 'main' }, global: { plugins: [createPinia()] }, attachTo: document.body })
  await settle(60)
}
async function drop(path) {
  fake.emit('file-drop:drop', { paths: [path] })
  await settle(60)
  await vi.advanceTimersByTimeAsync(100)
  await settle(60)
}
const sharePrompt = () => document.querySelector('.sp-card')

describe('the main panel', () => {
  it('fetches its notice once, 5 s after its start, from the service address', async () => {
    await mountPanel()
    await vi.advanceTimersByTimeAsync(4900)
    expect(fetchMock).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(200)
    await settle(20)
    expect(fetchMock.mock.calls).toEqual([['http://127.0.0.1:4321/api/v1/notice']])
    expect(document.querySelector('.nt-title')?.textContent).toBe('维护通知')
    await vi.advanceTimersByTimeAsync(60_000)
    expect(fetchMock).toHaveBeenCalledTimes(1)
  })

  it('opens the share prompt after the drop that reaches 100 files, not after filings by watch tasks', async () => {
    await mountPanel()
    fake.state.total = 150
    fake.emit('file-classified')
    await settle(40)
    expect(sharePrompt()).toBe(null)

    fake.state.total = 98
    await drop('/in/a.txt')
    expect(sharePrompt()).toBe(null)
    await drop('/in/b.txt')
    expect(sharePrompt()?.querySelector('.sp-minutes').textContent).toBe('50')
  })
})
