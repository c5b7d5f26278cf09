// The window's one copy of the archive log's counters and of today's entries (the strip's
// badges count them per watch task). Both come from the log and are always read together: after
// a drop, and while the native side reports filings of the watch tasks.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { invoke, listen } from '../bridge/index.js'
import { coalesced } from '../views/main/coalesce.js'
import { restartableTimer, throttled } from '../views/main/throttle.js'

const FLASH_MS = 300
const STATS_INTERVAL_MS = 250

export const useArchiveStats = defineStore('archiveStats', () => {
  const stats = ref({ total_count: 0, total_bytes: 0, today_count: 0 })
  // Replaced whole by each answer and only read: its thousands of records need no reactive copy
  // each.
  const todayEntries = shallowRef([])
  // On from a reported filing until FLASH_MS after the latest one.
  const flash = ref(false)

  // The counters as the log has them now; the history overlay shows its own copy.
  const readStats = () => invoke('get_archive_stats')

  const refresh = coalesced(async () => {
    try {
      stats.value = await readStats()
    } catch {}
    try {
      todayEntries.value = (await invoke('get_today_watch_entries')) ?? []
    } catch {}
  })

  // A burst of filings reloads the counters a few times a second, not once per file, and keeps
  // one flash timer.
  const refreshOnFiling = throttled(() => refresh(), STATS_INTERVAL_MS)
  const flashTimer = restartableTimer()

  function filed() {
    flash.value = true
    flashTimer.start(() => (flash.value = false), FLASH_MS)
    refreshOnFiling()
  }

  // Follows the filings the native side reports. Answers the stop, which also drops the pending
  // reload and the flash's timer.
  async function followFilings() {
    const stop = await listen('file-classified', filed)
    return () => {
      stop()
      refreshOnFiling.cancel()
      flashTimer.cancel()
      flash.value = false
    }
  }

  return { stats, todayEntries, flash, readStats, refresh, followFilings }
})
