import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createDropUnit, POLL_MS } from './dropUnit.js'
import { zoneIdAt } from './hitTest.js'
import { coalesced } from './coalesce.js'
import { createSizeSaver } from './sizeSave.js'

describe('hit test', () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <div id="card">
        <div class="zone-cell" data-zone-id="zone-2"><span id="name">工作</span><button id="open">o</button></div>
        <div id="footer">footer</div>
      </div>`
  })
  const at = (id) => {
    document.elementFromPoint = () => (id ? document.getElementById(id) : null)
  }

  it.each([
    ['name', 'zone-2'],
    ['open', 'zone-2'],
    ['footer', null],
    [null, null],
  ])('an element %s gives %s', (id, zone) => {
    at(id)
    expect(zoneIdAt(10, 20)).toBe(zone)
  })

  it('a lookup that throws gives null', () => {
    document.elementFromPoint = () => {
      throw new Error('no layout')
    }
    expect(zoneIdAt(1, 2)).toBeNull()
  })
})

// A drop unit over a stubbed bridge: the cursor's zone is whatever `cursorZone` says.
function rig({ moveFiles } = {}) {
  const calls = []
  const dropped = []
  let handler
  const state = { cursorZone: null, cursor: [5, 5], looked: [], zoneAtPoint: null }
  const deps = {
    invoke: vi.fn(async (cmd, args) => {
      calls.push([cmd, args])
      if (cmd === 'get_cursor_pos') return state.cursor
      if (cmd === 'move_files') return moveFiles ? moveFiles(args) : { success: args.files, failed: [] }
      throw new Error(`unexpected ${cmd}`)
    }),
    onDragDropEvent: async (h) => {
      handler = h
      return () => (handler = null)
    },
    zoneAt: (x, y) => {
      state.looked.push([x, y])
      return state.zoneAtPoint ? state.zoneAtPoint(x, y) : state.cursorZone
    },
  }
  const unit = createDropUnit((paths, zone) => dropped.push([paths, zone]), deps)
  const zones = [
    { id: 'zone-1', name: 'A', target_path: '/t/a', enabled: true },
    { id: 'zone-2', name: 'B', target_path: '/t/b', enabled: false, classify_strategy: 'date_month', conflict_strategy: 'skip' },
  ]
  unit.setZonesGetter(() => zones)
  const send = async (payload) => {
    handler?.({ payload })
    await vi.advanceTimersByTimeAsync(0)
  }
  return { unit, calls, dropped, state, send, cursorCalls: () => calls.filter((c) => c[0] === 'get_cursor_pos').length, get handler() { return handler } }
}

describe('drop flow', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('follows the cursor over the rows and stops polling when the drag leaves', async () => {
    const r = rig()
    await r.unit.mount()
    r.state.cursorZone = 'zone-1'
    await r.send({ type: 'over', paths: [] })
    expect(r.unit.isDragging.value).toBe(true)
    expect(r.unit.droppingZoneId.value).toBe('zone-1')
    r.state.cursorZone = null
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(r.unit.droppingZoneId.value).toBeNull()
    await r.send({ type: 'leave' })
    expect(r.unit.isDragging.value).toBe(false)
    const made = r.cursorCalls()
    await vi.advanceTimersByTimeAsync(POLL_MS * 10)
    expect(r.cursorCalls()).toBe(made)
  })

  it('a drop files the trimmed paths into the zone under the cursor, disabled zones included', async () => {
    const r = rig()
    await r.unit.mount()
    r.state.cursorZone = 'zone-2'
    await r.send({ type: 'over' })
    await r.send({ type: 'drop', paths: ['  /in/a b.txt ', '', '   '] })
    expect(r.dropped).toEqual([[['/in/a b.txt'], expect.objectContaining({ id: 'zone-2' })]])
    expect(r.unit.isDragging.value).toBe(false)
    expect(r.unit.droppingZoneId.value).toBeNull()
  })

  it('a drop that brings its position files at once into the zone there, without asking for the cursor', async () => {
    const r = rig()
    await r.unit.mount()
    r.state.cursorZone = 'zone-1'
    await r.send({ type: 'over' })
    const asked = r.cursorCalls()
    r.state.zoneAtPoint = (x, y) => (x === 40.5 && y === 120 ? 'zone-2' : null)
    // Handed to the drop handler within the event's own turn: no await before the filing.
    r.handler({ payload: { type: 'drop', paths: [' /in/a.txt'], position: { x: 40.5, y: 120 } } })
    expect(r.dropped).toEqual([[['/in/a.txt'], expect.objectContaining({ id: 'zone-2' })]])
    expect(r.state.looked.at(-1)).toEqual([40.5, 120])
    expect(r.unit.isDragging.value).toBe(false)
    await vi.advanceTimersByTimeAsync(POLL_MS * 3)
    expect(r.cursorCalls()).toBe(asked)

    // At a position over no row, the zone last seen still takes the drop; a position that is no
    // number is no position, and the cursor is asked instead.
    r.state.zoneAtPoint = null
    await r.send({ type: 'over' })
    r.state.zoneAtPoint = () => null
    await r.send({ type: 'drop', paths: ['/b'], position: { x: 1, y: 2 } })
    r.state.zoneAtPoint = null
    r.state.cursorZone = 'zone-2'
    const before = r.cursorCalls()
    await r.send({ type: 'drop', paths: ['/c'], position: { x: 'a', y: null } })
    expect(r.cursorCalls()).toBe(before + 1)
    expect(r.dropped.slice(1).map(([p, z]) => [p, z.id])).toEqual([
      [['/b'], 'zone-1'],
      [['/c'], 'zone-2'],
    ])
  })

  it('a drop off the rows uses the zone last seen, and nothing once the poll cleared it', async () => {
    const r = rig()
    await r.unit.mount()
    r.state.cursorZone = 'zone-1'
    await r.send({ type: 'over' })
    r.state.cursorZone = null // on the title bar, before the next tick
    await r.send({ type: 'drop', paths: ['/a'] })
    expect(r.dropped.map(([, z]) => z.id)).toEqual(['zone-1'])

    r.state.cursorZone = 'zone-1'
    await r.send({ type: 'over' })
    r.state.cursorZone = null
    await vi.advanceTimersByTimeAsync(POLL_MS)
    await r.send({ type: 'drop', paths: ['/a'] })
    expect(r.dropped).toHaveLength(1)
  })

  it('drops without a known zone or a usable path, or with a cursor that cannot be read, do nothing', async () => {
    const r = rig()
    await r.unit.mount()
    r.state.cursorZone = 'zone-9'
    await r.send({ type: 'drop', paths: ['/a'] })
    r.state.cursorZone = 'zone-1'
    await r.send({ type: 'drop', paths: [' '] })
    await r.send({ type: 'drop' })
    await r.send({ type: 'drop', paths: '/a' })
    r.state.cursor = null
    await r.send({ type: 'drop', paths: ['/a'] })
    expect(r.dropped).toEqual([])
    expect(r.calls.filter(([cmd]) => cmd !== 'get_cursor_pos')).toEqual([])
  })

  it('a cursor answer that arrives after the drop neither lights a row nor restarts the poll', async () => {
    // The first cursor read (the drag-over's) hangs until after the drop.
    let release
    const slow = new Promise((resolve) => (release = resolve))
    let first = true
    const invoke = vi.fn(async () => {
      if (first) {
        first = false
        await slow
      }
      return [1, 1]
    })
    let handler
    const unit = createDropUnit(() => {}, {
      invoke,
      onDragDropEvent: async (h) => ((handler = h), () => {}),
      zoneAt: () => 'zone-1',
    })
    unit.setZonesGetter(() => [])
    await unit.mount()
    handler({ payload: { type: 'over' } })
    handler({ payload: { type: 'drop', paths: [] } })
    await vi.advanceTimersByTimeAsync(0)
    release()
    await vi.advanceTimersByTimeAsync(POLL_MS * 3)
    expect(unit.droppingZoneId.value).toBeNull()
    expect(unit.isDragging.value).toBe(false)
    const made = invoke.mock.calls.length
    await vi.advanceTimersByTimeAsync(POLL_MS * 5)
    expect(invoke.mock.calls.length).toBe(made)
  })

  it('unmounting stops the poll and the listeners', async () => {
    const r = rig()
    await r.unit.mount()
    await r.send({ type: 'over' })
    r.unit.unmount()
    expect(r.handler).toBeNull()
    const made = r.cursorCalls()
    await vi.advanceTimersByTimeAsync(POLL_MS * 5)
    expect(r.cursorCalls()).toBe(made)
  })
})

describe('dropToZone', () => {
  const zone = { id: 'zone-1', name: '图片', target_path: '/t/p' }

  it('sends the zone\'s strategies; flat and no strategy when the zone has none', async () => {
    const r = rig()
    await r.unit.dropToZone([' /a ', ''], zone)
    await r.unit.dropToZone(['/b'], { ...zone, classify_strategy: 'date_month', conflict_strategy: 'skip' })
    expect(r.calls).toEqual([
      ['move_files', { files: ['/a'], target: '/t/p', classify: 'flat' }],
      ['move_files', { files: ['/b'], target: '/t/p', classify: 'date_month', strategy: 'skip' }],
    ])
    expect(r.unit.lastResult.value).toEqual({ success: ['/b'], failed: [] })
  })

  it('a zone without a target tells so and calls nothing', async () => {
    const r = rig()
    expect(await r.unit.dropToZone(['/a'], { ...zone, target_path: '' })).toEqual({
      result: null,
      failure: { title: '⚠️ 未设置归档路径', body: '「图片」还没有配置目标文件夹，请点击设置完成配置' },
    })
    expect(r.calls).toEqual([])
  })

  it('failures are told once with one reason a line; the answer is still given', async () => {
    const r = rig({ moveFiles: () => ({ success: ['/a'], failed: [{ path: '/b', reason: 'r1' }, { path: '/c', reason: 'r2' }] }) })
    const { result, failure } = await r.unit.dropToZone(['/a', '/b', '/c'], zone)
    expect(result.success).toEqual(['/a'])
    expect(failure).toEqual({ title: '⚠️ 部分文件失败', body: 'r1\nr2' })
  })

  it('a rejection is told, answers null and keeps the earlier result', async () => {
    let fail = false
    const r = rig({
      moveFiles: (args) => {
        if (fail) throw "无法创建目标目录 '/t/p': Permission denied"
        return { success: args.files, failed: [] }
      },
    })
    expect((await r.unit.dropToZone(['/a'], zone)).failure).toBeNull()
    fail = true
    expect(await r.unit.dropToZone(['/b'], zone)).toEqual({
      result: null,
      failure: { title: '❌ 归档出错', body: "无法创建目标目录 '/t/p': Permission denied" },
    })
    expect(r.unit.lastResult.value).toEqual({ success: ['/a'], failed: [] })
    expect(r.unit.isProcessing.value).toBe(false)
  })

  it('stays processing until the last of two overlapping filings ends', async () => {
    const pending = []
    const r = rig({ moveFiles: (args) => new Promise((resolve) => pending.push(() => resolve({ success: args.files, failed: [] }))) })
    const first = r.unit.dropToZone(['/a'], zone)
    const second = r.unit.dropToZone(['/b'], zone)
    await Promise.resolve()
    expect(r.unit.isProcessing.value).toBe(true)
    pending[0]()
    await first
    expect(r.unit.isProcessing.value).toBe(true)
    pending[1]()
    await second
    expect(r.unit.isProcessing.value).toBe(false)
  })
})

describe('refresh coalescing', () => {
  it('a burst runs the job once now and once more after it, and every caller sees the last run', async () => {
    let runs = 0
    let release
    const job = vi.fn(async () => {
      runs++
      await new Promise((r) => (release = r))
    })
    const refresh = coalesced(job)
    const first = refresh()
    const burst = Array.from({ length: 50 }, () => refresh())
    expect(job).toHaveBeenCalledTimes(1)
    release()
    await first
    await Promise.resolve()
    expect(job).toHaveBeenCalledTimes(2)
    let settled = false
    Promise.all(burst).then(() => (settled = true))
    await Promise.resolve()
    expect(settled).toBe(false)
    release()
    await Promise.all(burst)
    expect(runs).toBe(2)
  })

  it('a failing run does not stop later ones', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    let n = 0
    const refresh = coalesced(async () => {
      if (n++ === 0) throw new Error('boom')
    })
    await refresh()
    await refresh()
    expect(n).toBe(2)
    warn.mockRestore()
  })
})

describe('window size save', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('saves once, 500 ms after the last notification, in logical pixels', async () => {
    const save = vi.fn(async () => null)
    const saver = createSizeSaver({ scaleFactor: async () => 2, save })
    for (let t = 0; t < 2000; t += 100) {
      saver.notify({ width: 500 + t / 10, height: 900 })
      await vi.advanceTimersByTimeAsync(100)
    }
    saver.notify({ width: 600, height: 1000 })
    await vi.advanceTimersByTimeAsync(499)
    expect(save).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(save.mock.calls).toEqual([[300, 500]])
  })

  it('a failed save is logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const saver = createSizeSaver({ scaleFactor: async () => 1, save: async () => Promise.reject('锁获取失败') })
    saver.notify({ width: 1, height: 2 })
    await vi.advanceTimersByTimeAsync(500)
    expect(warn).toHaveBeenCalledWith('[App] 保存窗口尺寸失败:', '锁获取失败')
    warn.mockRestore()
  })
})
