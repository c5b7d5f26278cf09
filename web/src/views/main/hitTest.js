// The zone row at a point of the page: the nearest element at or above the topmost element
// there that carries `data-zone-id`.
export function zoneIdAt(x, y, doc = document) {
  try {
    const element = doc.elementFromPoint(x, y)
    const row = element?.closest?.('[data-zone-id]')
    return row ? row.getAttribute('data-zone-id') : null
  } catch {
    return null
  }
}
