// The drop unit: follows a file drag over the window through the cursor position and the zone
// rows under it, and files dropped paths into the chosen zone with `move_files`. A filing answers
// its whole outcome: the answer of `move_files`, and what went wrong for the view to tell.
import { ref } from 'vue'
import { failureDetail, missingTargetDetail, rejectionDetail } from './panel.js'

export const POLL_MS = 60

// The paths trimmed at both ends, the empty ones left out. One plain pass: a drop can carry
// thousands of paths, and this lies on the way from the drop to the filing.
function trimmed(paths) {
  const out = []
  if (!Array.isArray(paths)) return out
  for (let i = 0; i < paths.length; i++) {
    const p = String(paths[i] ?? '').trim()
    if (p !== '') out.push(p)
  }
  return out
}

// deps: invoke(cmd, args), onDragDropEvent(handler) -> Promise<stop>, zoneAt(x, y).
export function createDropUnit(onDrop, deps) {
  const droppingZoneId = ref(null)
  const isDragging = ref(false)
  const lastResult = ref(null)
  const isProcessing = ref(false)

  let zonesGetter = null
  let poll = null
  let stopListening = null
  let unmounted = false
  // Counts the drags; an answer about the cursor that comes back after its drag ended is dropped
  // (else it would light a row, or restart the poll, after the drop).
  let drag = 0
  let filings = 0

  async function zoneUnderCursor() {
    try {
      const pos = await deps.invoke('get_cursor_pos', {})
      if (!Array.isArray(pos) || pos.length < 2) return null
      return deps.zoneAt(Number(pos[0]), Number(pos[1]))
    } catch {
      return null
    }
  }

  function startPoll() {
    if (poll !== null) return
    const mine = drag
    poll = setInterval(async () => {
      const id = await zoneUnderCursor()
      if (drag === mine && isDragging.value && id !== droppingZoneId.value) droppingZoneId.value = id
    }, POLL_MS)
  }

  function stopPoll() {
    if (poll === null) return
    clearInterval(poll)
    poll = null
  }

  function endDrag() {
    stopPoll()
    drag++
    isDragging.value = false
    droppingZoneId.value = null
  }

  async function onOver() {
    isDragging.value = true
    const mine = drag
    startPoll()
    const id = await zoneUnderCursor()
    if (drag === mine && isDragging.value) droppingZoneId.value = id
  }

  // The drop brings its own position (the window's logical pixels, the page's CSS pixels): the
  // zone under it is known at once, and the filing starts without a round trip for the cursor.
  function zoneAtDrop(position) {
    try {
      return deps.zoneAt(position.x, position.y)
    } catch {
      return null
    }
  }

  async function onDropEvent(payload) {
    const position = payload?.position
    const placed = Number.isFinite(position?.x) && Number.isFinite(position?.y)
    const found = placed ? zoneAtDrop(position) : await zoneUnderCursor()
    const id = found ?? droppingZoneId.value
    endDrag()
    if (id == null || !onDrop || !zonesGetter) return
    const zone = (zonesGetter() ?? []).find((z) => z.id === id)
    const paths = trimmed(payload?.paths)
    if (zone && paths.length) onDrop(paths, zone)
  }

  function handle(event) {
    const payload = event?.payload ?? {}
    if (payload.type === 'over') onOver()
    else if (payload.type === 'leave') endDrag()
    else if (payload.type === 'drop') onDropEvent(payload)
  }

  // Answers { result, failure }: the `move_files` answer (null when nothing was asked or the
  // call failed) and the error toast's {title, body} (null when nothing went wrong).
  async function dropToZone(paths, zone) {
    if (!zone?.target_path) return { result: null, failure: missingTargetDetail(zone ?? {}) }
    filings++
    isProcessing.value = true
    try {
      const args = { files: trimmed(paths), target: zone.target_path, classify: zone.classify_strategy || 'flat' }
      if (zone.conflict_strategy) args.strategy = zone.conflict_strategy
      const result = await deps.invoke('move_files', args)
      lastResult.value = result
      return { result, failure: failureDetail(result) }
    } catch (e) {
      return { result: null, failure: rejectionDetail(e) }
    } finally {
      // Two filings can overlap; the look of a running filing stays until the last one ends.
      if (--filings === 0) isProcessing.value = false
    }
  }

  return {
    droppingZoneId,
    isDragging,
    lastResult,
    isProcessing,
    dropToZone,
    setZonesGetter(getter) {
      zonesGetter = getter
    },
    setDropHandler(handler) {
      onDrop = handler
    },
    async mount() {
      const stop = await deps.onDragDropEvent(handle)
      if (unmounted) stop()
      else stopListening = stop
    },
    unmount() {
      unmounted = true
      endDrag()
      stopListening?.()
      stopListening = null
    },
  }
}
