import { describe, expect, it } from 'vitest'
import { newId } from './ids.js'
import { previewPath, STRATEGIES } from './preview.js'
import { applyStored, defaultSwitches, settingsToSave } from './switches.js'
import { shortPath } from '../../ui/paths.js'
import { cardMessage, serviceHost, websiteAddress } from './text.js'
import { emptyTask, quickAddTask, templateTask, TEMPLATES } from './watchTasks.js'
import { mergeReload } from '../../stores/watchTasks.js'
import { currentIconName, newZone } from './zoneEditor.js'

describe('the layout preview', () => {
  it('shows every layout with the local date, also where UTC is still on the day before', () => {
    const saved = process.env.TZ
    process.env.TZ = 'Asia/Shanghai'
    try {
      // 07:30 in Shanghai on 1 March is 23:30 UTC on 28 February.
      const early = new Date('2026-02-28T23:30:00Z')
      const got = Object.fromEntries(STRATEGIES.map((s) => [s.name, previewPath(s.name, early)]))
      expect(got).toEqual({
        flat: '文件名',
        date_full: '2026-03-01/文件名',
        date_month: '2026-03/文件名',
        category_only: '图片/文件名',
        date_category: '2026-03-01/图片/文件名',
      })
      expect(previewPath('by_week', early)).toBe('')
      expect(previewPath(undefined, early)).toBe('')
    } finally {
      process.env.TZ = saved
    }
  })
})

describe('new ids', () => {
  it('never repeat, also when made within one millisecond or over taken ids', () => {
    const now = 1_700_000_000_000
    const taken = [`zone-${now}`, `zone-${now + 1}`]
    const ids = [newId('zone-', taken, '', now), newId('zone-', taken, '', now), newId('zone-', [], '', now)]
    expect(ids).toEqual([`zone-${now + 2}`, `zone-${now + 3}`, `zone-${now + 4}`])
    // The clock stepping back gives no old number again.
    expect(newId('zone-', [], '', now - 5000)).toBe(`zone-${now + 5}`)
  })

  it('of zones, quick-adds and empty tasks made in a burst are all different', async () => {
    const zones = []
    for (let i = 0; i < 50; i++) zones.push(newZone(zones))
    expect(new Set(zones.map((z) => z.id)).size).toBe(50)
    expect(zones[0]).toMatchObject({ name: '新归档目标', target_path: '', color: 'blue', icon: 'folder', conflict_strategy: 'rename', enabled: true })
    expect(zones[0]).not.toHaveProperty('classify_strategy')
    expect(zones[0].id).toMatch(/^zone-\d+$/)

    const tasks = []
    const join = async (...parts) => parts.join('/')
    for (let i = 0; i < 10; i++) {
      tasks.push(emptyTask(tasks))
      tasks.push(quickAddTask({ path: '/h/w' }, '/h/t', tasks))
      tasks.push(await templateTask(TEMPLATES[0], '/h', join, tasks))
    }
    expect(new Set(tasks.map((t) => t.id)).size).toBe(30)
    expect(tasks[2].id).toMatch(/^watch-\d+-screenshots$/)
    expect(tasks[0].id).toMatch(/^watch-\d+$/)
  })
})

describe('tasks made from a template', () => {
  it('join the home folder with each part of the sub-paths', async () => {
    const calls = []
    const join = async (...parts) => (calls.push(parts), parts.join('|'))
    const t = await templateTask(TEMPLATES[3], '/home/u', join, [])
    expect(calls).toEqual([
      ['/home/u', 'Documents', '工作'],
      ['/home/u', 'Documents', 'Harbix', '工作存档'],
    ])
    expect(t).toMatchObject({ enabled: false, keep_original: true, classify_strategy: 'date_month', watch_path: '/home/u|Documents|工作' })
  })
})

describe('a reload of the stored tasks', () => {
  const task = (id, extra = {}) => ({ id, watch_path: '', target_root: '', enabled: false, keep_original: true, ...extra })
  it.each([
    {
      what: 'keeps a card not stored yet after the stored ones',
      shown: [task('a'), task('new')],
      stored: [task('a', { enabled: true }), task('b')],
      local: ['new'],
      ids: ['a', 'b', 'new'],
    },
    {
      what: 'drops a stored card that is no longer stored',
      shown: [task('a'), task('gone')],
      stored: [task('a')],
      local: [],
      ids: ['a'],
    },
    {
      what: 'takes the stored copy of a card stored meanwhile',
      shown: [task('x', { watch_path: 'old' })],
      stored: [task('x', { watch_path: '/w' })],
      local: ['x'],
      ids: ['x'],
    },
    { what: 'of an empty list keeps only the local cards', shown: [task('n1'), task('n2')], stored: [], local: ['n1', 'n2'], ids: ['n1', 'n2'] },
  ])('$what', ({ shown, stored, local, ids }) => {
    const merged = mergeReload(shown, stored, new Set(local))
    expect(merged.map((t) => t.id)).toEqual(ids)
    for (const s of stored) expect(merged.find((t) => t.id === s.id)).toBe(s)
  })
})

describe('the switches', () => {
  it('take the stored values but keep the ones the user moved', () => {
    const switches = defaultSwitches()
    switches.auto_launch = true
    applyStored(switches, { notify_on_success: false, auto_update: false, auto_launch: false, transparent_mode: false }, new Set(['auto_launch']))
    expect(switches).toEqual({ notify_on_success: false, auto_update: false, auto_launch: true, transparent_mode: false, telemetry_enabled: true })
    expect(Object.keys(settingsToSave(switches))).toEqual(['notify_on_success', 'auto_update', 'auto_launch', 'transparent_mode', 'telemetry_enabled'])
  })
})

describe('texts', () => {
  it.each([
    ['', ''],
    ['C:/x', 'C:/x'],
    ['C:/Users/me/Desktop', '…/me/Desktop'],
    ['D:\\a\\b\\c', '…/b/c'],
    ['/home/u/a\\b/c', '…/a\\b/c'],
    ['/home/u/', '/home/u/'],
  ])('shortPath(%j) is %j', (path, short) => expect(shortPath(path)).toBe(short))

  it.each([
    ['监听目录不存在: /home/u/x', '/home/u/x'],
    ['任务不存在', '任务不存在'],
    ['a:b: c', 'b: c'],
  ])('a failed start %j shows %j', (error, shown) => expect(cardMessage(error)).toBe(shown))

  it.each([
    ['harbix.app', 'https://harbix.app'],
    ['http://harbix.app', 'http://harbix.app'],
    ['https://harbix.app/x', 'https://harbix.app/x'],
    ['httpbin.org', 'https://httpbin.org'],
    ['http:harbix.app', 'https://http:harbix.app'],
  ])('the website %j opens as %j', (text, address) => expect(websiteAddress(text)).toBe(address))

  it.each([
    ['https://service.harbix.app', 'service.harbix.app'],
    ['http://127.0.0.1:8080', '127.0.0.1:8080'],
    ['HTTPS://Host.Example', 'Host.Example'],
    ['', ''],
    [undefined, ''],
  ])('the service %j has the host %j', (url, host) => expect(serviceHost(url)).toBe(host))

  it('reads emoji icons of older data as icon names', () => {
    expect(currentIconName('\u{1F4C1}')).toBe('folder')
    expect(currentIconName('\u{1F5C2}\u{FE0F}')).toBe('folder')
    expect(currentIconName('\u{1F4F8}')).toBe('\u{1F4F8}')
    expect(currentIconName('toString')).toBe('toString')
  })
})
