import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useZoneStore } from './zones.js'
import { installFakeNative, settle } from '../ui/testing/fakeNative.js'

const zone = (id, enabled = true, extra = {}) => ({ id, name: `z${id}`, enabled, icon: '📁', color: 'blue', ...extra })

let native
let stored
beforeEach(() => {
  setActivePinia(createPinia())
  stored = [zone('a'), zone('b', false), zone('c')]
  native = installFakeNative({
    get_zones: () => structuredClone(stored),
    save_zones: ({ zones }, n) => {
      stored = zones
      n.emit('zones-updated', null)
      return null
    },
  })
})

describe('zone store', () => {
  it('fetches the stored list and derives the enabled zones in order', async () => {
    const store = useZoneStore()
    expect([store.zones, store.loading, store.error, store.known]).toEqual([[], false, null, false])
    const p = store.fetchZones()
    expect([store.loading, store.known]).toEqual([true, false])
    await p
    expect(store.known).toBe(true)
    expect(store.zones.map((z) => z.id)).toEqual(['a', 'b', 'c'])
    expect(store.enabledZones.map((z) => z.id)).toEqual(['a', 'c'])
    expect(store.loading).toBe(false)
  })

  it('saves the whole list after each change, fields it does not read passing through', async () => {
    const store = useZoneStore()
    await store.fetchZones()
    await store.addZone(zone('d', true, { target_path: '/x/归档', conflict_strategy: 'rename' }))
    await store.updateZone('a', { name: '新名', enabled: false })
    await store.removeZone('c')
    const saves = native.calls('save_zones').map((a) => a.zones)
    expect(saves.map((l) => l.map((z) => z.id))).toEqual([
      ['a', 'b', 'c', 'd'],
      ['a', 'b', 'c', 'd'],
      ['a', 'b', 'd'],
    ])
    expect(saves[1][0]).toEqual({ ...zone('a'), name: '新名', enabled: false })
    expect(saves[2][2]).toEqual(zone('d', true, { target_path: '/x/归档', conflict_strategy: 'rename' }))
  })

  it('changes the local list at once, before the save answers', async () => {
    const store = useZoneStore()
    await store.fetchZones()
    const release = native.hold('save_zones')
    const p = store.updateZone('a', { enabled: false })
    expect(store.enabledZones.map((z) => z.id)).toEqual(['c'])
    release()
    await p
  })

  it('handles unknown and doubled ids as the list says', async () => {
    stored = [zone('x'), zone('x', true, { name: 'second' }), zone('y')]
    const store = useZoneStore()
    await store.fetchZones()
    await store.updateZone('nope', { name: 'n' })
    expect(native.calls('save_zones')).toEqual([])
    await store.updateZone('x', { name: 'first' })
    expect(store.zones.map((z) => z.name)).toEqual(['first', 'second', 'zy'])
    await store.removeZone('nope')
    expect(native.calls('save_zones').at(-1).zones.map((z) => z.id)).toEqual(['x', 'x', 'y'])
    await store.removeZone('x')
    expect(store.zones.map((z) => z.id)).toEqual(['y'])
  })

  it('a failed fetch keeps the previous list and holds the error text', async () => {
    const store = useZoneStore()
    await store.fetchZones()
    native.on('get_zones', () => {
      throw '锁获取失败'
    })
    await store.fetchZones()
    expect(store.zones.map((z) => z.id)).toEqual(['a', 'b', 'c'])
    expect([store.error, store.loading]).toEqual(['锁获取失败', false])
  })

  it('a first read that fails still ends the unknown state, as does a local change', async () => {
    const failing = useZoneStore()
    native.on('get_zones', () => {
      throw '锁获取失败'
    })
    await failing.fetchZones()
    expect([failing.known, failing.zones]).toEqual([true, []])
    setActivePinia(createPinia())
    const local = useZoneStore()
    const saved = local.addZone(zone('d'))
    expect(local.known).toBe(true)
    await saved
  })

  it('a failed save brings the stored list back, keeps the error and rejects the caller', async () => {
    const store = useZoneStore()
    await store.fetchZones()
    native.on('save_zones', () => {
      throw '保存设置失败: disk full'
    })
    await expect(store.removeZone('a')).rejects.toBe('保存设置失败: disk full')
    expect(store.zones.map((z) => z.id)).toEqual(['a', 'b', 'c'])
    expect(store.error).toBe('保存设置失败: disk full')
    await expect(store.addZone(zone('d'))).rejects.toBe('保存设置失败: disk full')
    expect(store.zones.map((z) => z.id)).toEqual(['a', 'b', 'c'])
  })

  it('a fetch answer older than a later local change does not replace the list', async () => {
    const store = useZoneStore()
    await store.fetchZones()
    const release = native.hold('get_zones')
    const fetching = store.fetchZones() // answers with the list before the removal
    await settle()
    const removing = store.removeZone('b')
    release()
    await Promise.all([fetching, removing])
    expect(store.zones.map((z) => z.id)).toEqual(['a', 'c'])
    expect(store.loading).toBe(false)
    await store.fetchZones() // a fetch after the change does replace it
    expect(store.zones.map((z) => z.id)).toEqual(['a', 'c'])
  })
})
