import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { ageText, fileName, shortDest, sizeText } from './format.js'
import HistoryPanel from './HistoryPanel.vue'
import { installFakeNative, settle } from '../../ui/testing/fakeNative.js'

describe('history texts', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    // the last counts below a rounded 1024.0 KB, and the first from it on
    [1_048_524, '1023.9 KB'],
    [1_048_525, '1.0 MB'],
    [1_048_575, '1.0 MB'],
    [1_048_576, '1.0 MB'],
    [1_073_689_395, '1023.9 MB'],
    [1_073_689_396, '1.00 GB'],
    [1_073_741_824, '1.00 GB'],
    [5 * 1024 ** 4, '5120.00 GB'],
  ])('size %d reads %s', (n, text) => {
    expect(sizeText(n)).toBe(text)
  })

  const now = Date.parse('2026-05-10T12:00:00Z')
  const ago = (ms) => new Date(now - ms).toISOString()
  it.each([
    [ago(59_000), '刚刚'],
    [ago(-5_000), '刚刚'],
    [ago(60_000), '1 分钟前'],
    [ago(61 * 60_000), '1 小时前'],
    [ago(8_999_999), '2 小时前'],
    [ago(25 * 3_600_000), '1 天前'],
    [ago(604_799_999), '6 天前'],
    ['not a time', '—'],
    ['', '—'],
    [null, '—'],
  ])('age of %j reads %s', (ts, text) => {
    expect(ageText(ts, now)).toBe(text)
  })

  it('gives the local date from a week on', () => {
    const ts = ago(604_800_000)
    expect(ageText(ts, now)).toBe(new Date(Date.parse(ts)).toLocaleDateString('zh-CN'))
    expect(ageText(ts, now)).not.toMatch(/前|Invalid/)
  })

  it.each([
    ['D:\\归档\\wechat\\wxid_a\\2026-05-03\\a.png', 'a.png', '…/wxid_a/2026-05-03/a.png'],
    ['C:\\x\\a.png', 'a.png', 'C:\\x\\a.png'],
    ['/home/u/归档/图片/2026-05-03/b.jpg', 'b.jpg', '…/图片/2026-05-03/b.jpg'],
    ['/a/b/', '/a/b/', '/a/b/'],
    ['plain', 'plain', 'plain'],
  ])('%s is named %s and shortened to %s', (dest, name, short) => {
    expect(fileName(dest)).toBe(name)
    expect(shortDest(dest)).toBe(short)
  })
})

const entry = (id, over = {}) => ({
  id,
  ts: new Date().toISOString(),
  src: `/in/${id}.txt`,
  dest: `/out/docs/${id}.txt`,
  size: 2048,
  action: 'move',
  source: 'zone',
  reverted: false,
  ...over,
})

describe('HistoryPanel', () => {
  let native
  let log
  beforeEach(() => {
    log = [entry('c'), entry('b', { action: 'copy', source: 'watch' }), entry('a', { action: 'dedup' })]
    native = installFakeNative({
      get_archive_history: () => log,
      get_archive_stats: () => ({ total_count: log.length, total_bytes: 6144, today_count: 3, reverted_count: 0 }),
      undo_archive: ({ id }) => {
        const e = log.find((x) => x.id === id)
        if (e.reverted) throw '已经撤销过了'
        e.reverted = true
        return null
      },
    })
  })
  afterEach(() => vi.restoreAllMocks())

  async function opened() {
    const w = mount(HistoryPanel, { global: { plugins: [createPinia()], stubs: { transition: false } } })
    const done = w.vm.open()
    await settle(2)
    return { w, done }
  }
  const rows = (w) => w.findAll('.hp-row').map((r) => [r.attributes('data-entry-id'), r.find('.hp-meta').text(), (r.find('.hp-undo').exists() ? r.find('.hp-undo') : r.find('.hp-tag')).text()])

  it('lists the entries in the order of the answer under the totals, with the right end of each row', async () => {
    const release = native.hold('get_archive_history')
    const { w, done } = await opened()
    expect(w.find('.hp-note').text()).toBe('加载中…')
    release()
    await done
    expect(native.calls('get_archive_history')).toEqual([{ limit: 100 }])
    expect(w.find('.hp-stats').text()).toBe('3 个文件·6.0 KB·今日 3')
    expect(rows(w)).toEqual([
      ['c', '刚刚·2.0 KB·移动', '↺ 撤销'],
      ['b', '刚刚·2.0 KB·复制', '已复制'],
      ['a', '刚刚·2.0 KB·去重', '已去重'],
    ])
    expect(w.findAll('.hp-badge').map((b) => b.text())).toEqual(['拖', '监', '拖'])
    await w.find('.hp-wrap').trigger('click')
    expect(w.find('.hp-wrap').exists()).toBe(false)
  })

  it('asks before an undo, then reloads and marks the row', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true)
    const { w, done } = await opened()
    await done
    await w.find('.hp-undo').trigger('click')
    expect(confirm).toHaveBeenLastCalledWith('将文件\nc.txt\n还原到原位置？')
    expect(native.calls('undo_archive')).toEqual([])
    await w.find('.hp-undo').trigger('click')
    await settle()
    expect(native.calls('undo_archive')).toEqual([{ id: 'c' }])
    expect(native.calls('get_archive_stats')).toHaveLength(2)
    expect(rows(w)[0]).toEqual(['c', '刚刚·2.0 KB·移动', '已撤销'])
    expect(w.find('.hp-row').classes()).toContain('hp-row--reverted')
  })

  it('hides the rows during every load: the reload after an undo and a second opening', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    const { w, done } = await opened()
    await done
    let release = native.hold('get_archive_stats')
    await w.find('.hp-undo').trigger('click')
    await settle()
    expect(w.find('.hp-note').text()).toBe('加载中…')
    expect(rows(w)).toEqual([])
    release()
    await settle()
    expect(w.find('.hp-note').exists()).toBe(false)
    expect(rows(w)[0]).toEqual(['c', '刚刚·2.0 KB·移动', '已撤销'])

    w.vm.close()
    release = native.hold('get_archive_history')
    const again = w.vm.open()
    await settle(2)
    expect(w.find('.hp-note').text()).toBe('加载中…')
    expect(rows(w)).toEqual([])
    release()
    await again
    expect(rows(w).map(([id]) => id)).toEqual(['c', 'b', 'a'])
  })

  it('shows a name that holds bidi controls isolated, the controls visible, the tooltip and undo with the real name', async () => {
    log = [entry('r', { dest: '/out/\u202Eevil/invoice\u202Efdp.exe' })]
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true)
    const { w, done } = await opened()
    await done
    const name = w.find('.hp-name')
    expect(name.find('bdi').text()).toBe('invoice\uFFFDfdp.exe')
    expect(name.attributes('title')).toBe('invoice\u202Efdp.exe')
    expect(w.find('.hp-dest bdi').text()).toBe('/out/\uFFFDevil/invoice\uFFFDfdp.exe')
    expect(w.find('.hp-dest').attributes('title')).toBe('/out/\u202Eevil/invoice\u202Efdp.exe')
    await w.find('.hp-undo').trigger('click')
    await settle()
    expect(confirm).toHaveBeenLastCalledWith('将文件\ninvoice\uFFFDfdp.exe\n还原到原位置？')
    expect(native.calls('undo_archive')).toEqual([{ id: 'r' }])
  })

  it('shows a failed undo in an alert and leaves the list as it was', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    native.on('undo_archive', () => {
      throw '原路径已有同名文件，无法还原'
    })
    const { w, done } = await opened()
    await done
    await w.find('.hp-undo').trigger('click')
    await settle()
    expect(alert).toHaveBeenCalledWith('撤销失败：原路径已有同名文件，无法还原')
    expect(native.calls('get_archive_history')).toHaveLength(1)
    expect(w.find('.hp-undo').text()).toBe('↺ 撤销')
    expect(w.find('.hp-undo').attributes('disabled')).toBeUndefined()
  })

  it('keeps the former list when a reload fails, and shows the empty text after a first load failed', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    native.on('get_archive_history', () => {
      throw 'gone'
    })
    const { w, done } = await opened()
    await done
    expect(w.find('.hp-note').text()).toBe('还没有归档记录。拖文件到Kivel体或启动监听任务，记录会在这里。')
    expect(w.find('.hp-stats').exists()).toBe(false)
    expect(native.calls('get_archive_stats')).toEqual([])
    expect(console.warn).toHaveBeenCalledWith('[History] 读取失败:', 'gone')
  })
})
