// The window's one copy of the zone list. Every change applies locally at once and then saves
// the whole list; the store never saves a single zone.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { errorText, invoke } from '../bridge/index.js'

export const useZoneStore = defineStore('zones', () => {
  const zones = ref([])
  const loading = ref(false)
  const error = ref(null)
  // Whether the list has been read or changed at least once: until then an empty list only
  // means it is not known yet.
  const known = ref(false)
  const enabledZones = computed(() => zones.value.filter((z) => z.enabled === true))

  // Counts local changes: a fetch answer older than the latest change must not undo it.
  let revision = 0
  function changed(list) {
    zones.value = list
    known.value = true
    revision++
  }

  async function fetchZones() {
    const asked = revision
    loading.value = true
    error.value = null
    try {
      const answer = await invoke('get_zones')
      if (asked === revision) zones.value = Array.isArray(answer) ? answer : []
    } catch (e) {
      error.value = errorText(e)
    } finally {
      loading.value = false
      known.value = true
    }
  }

  // A failed save would leave a change on screen that the stored list does not have: bring the
  // stored list back, keep the save's error for the caller, and pass the failure on.
  async function persistZones() {
    try {
      await invoke('save_zones', { zones: zones.value })
    } catch (e) {
      const text = errorText(e)
      await fetchZones()
      error.value = text
      throw e
    }
  }

  function addZone(zone) {
    changed([...zones.value, zone])
    return persistZones()
  }

  async function updateZone(id, patch) {
    const at = zones.value.findIndex((z) => z.id === id)
    if (at < 0) return
    const list = [...zones.value]
    list[at] = { ...list[at], ...patch }
    changed(list)
    return persistZones()
  }

  function removeZone(id) {
    changed(zones.value.filter((z) => z.id !== id))
    return persistZones()
  }

  return { zones, loading, error, known, enabledZones, fetchZones, persistZones, addZone, updateZone, removeZone }
})
