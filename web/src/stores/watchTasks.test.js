import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useWatchTasks } from './watchTasks.js'
import { installFakeNative } from '../ui/testing/fakeNative.js'

const task = (id, enabled = true) => ({ id, watch_path: `/w/${id}`, target_root: `/out/${id}`, enabled, keep_original: false, classify_strategy: 'date_full' })

let stored
beforeEach(() => {
  setActivePinia(createPinia())
  stored = [task('a'), task('b', false)]
  installFakeNative({
    get_watch_tasks: () => structuredClone(stored),
    remove_watch_task: ({ taskId }) => {
      stored = stored.filter((t) => t.id !== taskId)
      return null
    },
  })
})

describe('watch-task store', () => {
  it('keeps the cards not stored yet through reloads until their page drops them; the enabled list has stored ones only', async () => {
    const store = useWatchTasks()
    expect(await store.load()).toEqual(stored)
    store.addCard(task('new', false))
    await store.load()
    expect(store.tasks.map((t) => t.id)).toEqual(['a', 'b', 'new'])
    expect(store.enabledTasks.map((t) => t.id)).toEqual(['a'])
    // Once a read lists the card it is a stored task like the others.
    stored.push(task('new', false))
    store.addCard(task('other', false))
    await store.load()
    store.dropCards()
    expect(store.tasks.map((t) => t.id)).toEqual(['a', 'b', 'new'])
    await store.remove('a')
    expect([store.tasks.map((t) => t.id), store.enabledTasks]).toEqual([['b', 'new'], []])
  })

  it('a failed read throws and leaves the list as it was', async () => {
    const store = useWatchTasks()
    await store.load()
    installFakeNative({ get_watch_tasks: () => Promise.reject('锁获取失败') })
    await expect(store.load()).rejects.toBe('锁获取失败')
    expect(store.tasks.map((t) => t.id)).toEqual(['a', 'b'])
  })
})
