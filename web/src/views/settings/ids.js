// New zone and watch-task ids are a prefix and the creation time in milliseconds. Two made in
// the same millisecond (or after the clock stepped back) would share an id, and the stores keep
// one record per id, so the number moves on until the id is free.
const lastNumber = new Map()

export function newId(prefix, taken = [], suffix = '', now = Date.now()) {
  const used = new Set(taken)
  let n = Math.max(now, (lastNumber.get(prefix) ?? -Infinity) + 1)
  while (used.has(`${prefix}${n}${suffix}`)) n++
  lastNumber.set(prefix, n)
  return `${prefix}${n}${suffix}`
}
