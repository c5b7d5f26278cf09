// The window's one copy of the watch-task list, and the native calls that read and change it.
// The list holds the stored tasks, then the cards made on the settings page that no read has
// listed yet (a new card waits there for its folders). The main panel's strip shows the enabled
// ones.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '../bridge/index.js'

// The stored list replaces the shown one, but cards not stored yet stay (after the stored
// ones, in their order): the folder picker's own focus events reload the list while a new
// card waits for its folder.
export function mergeReload(shown, stored, localIds) {
  const storedIds = new Set(stored.map((t) => t.id))
  const kept = shown.filter((t) => localIds.has(t.id) && !storedIds.has(t.id))
  return [...stored, ...kept]
}

export const useWatchTasks = defineStore('watchTasks', () => {
  const tasks = ref([])
  const enabledTasks = computed(() => tasks.value.filter((t) => t.enabled === true))
  // Ids of cards made here that no answer of `get_watch_tasks` has listed yet.
  const localIds = new Set()

  // Reads the stored list and answers it; a failed read leaves the list as it was and throws.
  async function load() {
    const stored = (await invoke('get_watch_tasks')) ?? []
    tasks.value = mergeReload(tasks.value, stored, localIds)
    for (const t of stored) localIds.delete(t.id)
    return stored
  }

  // A card that is not stored yet.
  function addCard(task) {
    localIds.add(task.id)
    tasks.value.push(task)
  }

  function dropCard(id) {
    tasks.value = tasks.value.filter((t) => t.id !== id)
    localIds.delete(id)
  }

  // The cards not stored yet go with the page that made them.
  function dropCards() {
    tasks.value = tasks.value.filter((t) => !localIds.has(t.id))
    localIds.clear()
  }

  // An operation that waited changes the card with its id as it is now: a reload may have
  // replaced the record meanwhile.
  const current = (task) => tasks.value.find((t) => t.id === task.id) ?? task

  const save = (task) => invoke('upsert_watch_task', { task })
  const setEnabled = (taskId, enabled) => invoke('toggle_watch_task', { taskId, enabled })

  async function remove(taskId) {
    await invoke('remove_watch_task', { taskId })
    dropCard(taskId)
  }

  return { tasks, enabledTasks, load, addCard, dropCard, dropCards, current, save, setEnabled, remove }
})
