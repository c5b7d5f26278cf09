// The short form of a path the views show: its last parts behind "…/". A path is split on "/"
// when it has one, else on "\".
export function shortPath(path, keep = 2) {
  const text = String(path ?? '')
  const parts = text.split(text.includes('/') ? '/' : '\\').filter(Boolean)
  if (parts.length <= keep) return text
  return `…/${parts.slice(-keep).join('/')}`
}
