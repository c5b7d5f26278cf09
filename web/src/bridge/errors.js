// The text of a failure as the page shows it: the bridge's rejections carry the native side's
// plain text, a thrown Error its message; anything else reads as itself.
export function errorText(e) {
  return typeof e === 'string' ? e : String(e?.message ?? e)
}
