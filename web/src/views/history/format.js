// Texts of the history rows: names and short forms of archived paths, sizes and ages.
import { shortPath } from '../../ui/paths.js'

const separatorOf = (path) => (path.includes('/') ? '/' : '\\')

export function fileName(path) {
  const text = String(path ?? '')
  const last = text.split(separatorOf(text)).pop()
  return last || text
}

// The last three pieces of a long path behind "…/"; three pieces or fewer stay whole.
export const shortDest = (path) => shortPath(path, 3)

const UNITS = [
  { size: 1024, name: 'KB', digits: 1 },
  { size: 1024 ** 2, name: 'MB', digits: 1 },
  { size: 1024 ** 3, name: 'GB', digits: 2 },
]

// A unit is kept only while its rounded figure stays below 1024, so 1,048,524 bytes reads
// "1.0 MB", not "1024.0 KB".
export function sizeText(n) {
  const bytes = Number(n) || 0
  if (bytes < 1024) return `${bytes} B`
  for (let i = 0; i < UNITS.length; i++) {
    const { size, name, digits } = UNITS[i]
    const figure = (bytes / size).toFixed(digits)
    if (Number(figure) < 1024 || i === UNITS.length - 1) return `${figure} ${name}`
  }
}

const MINUTE = 60_000
const HOUR = 3_600_000
const DAY = 86_400_000
const WEEK = 604_800_000

export function ageText(ts, now = Date.now()) {
  const time = typeof ts === 'string' ? Date.parse(ts) : NaN
  if (Number.isNaN(time)) return '—'
  const d = now - time
  if (d < MINUTE) return '刚刚'
  if (d < HOUR) return `${Math.floor(d / MINUTE)} 分钟前`
  if (d < DAY) return `${Math.floor(d / HOUR)} 小时前`
  if (d < WEEK) return `${Math.floor(d / DAY)} 天前`
  return new Date(time).toLocaleDateString('zh-CN')
}
