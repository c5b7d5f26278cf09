// Where a file lands under each layout, for the picker's preview line. Filing uses the local
// date, so the preview does too.

export const STRATEGIES = [
  { name: 'flat', label: '不分类', description: '所有文件直接放进目标目录' },
  { name: 'date_full', label: '按 年-月-日', description: '按今天日期分文件夹 (YYYY-MM-DD)' },
  { name: 'date_month', label: '按 年-月', description: '按当前月份分文件夹 (YYYY-MM)' },
  { name: 'category_only', label: '按 文件类型', description: '按文件类型分文件夹（图片 / 视频 / PDF…）' },
  { name: 'date_category', label: '日期 + 类型', description: '先按日期再按类型分两层' },
]

const two = (n) => String(n).padStart(2, '0')

export const localMonth = (date) => `${date.getFullYear()}-${two(date.getMonth() + 1)}`
export const localDay = (date) => `${localMonth(date)}-${two(date.getDate())}`

const SAMPLE_CATEGORY = '图片'
const SAMPLE_FILE = '文件名'

export function previewPath(strategy, date = new Date()) {
  switch (strategy) {
    case 'flat':
      return SAMPLE_FILE
    case 'date_full':
      return `${localDay(date)}/${SAMPLE_FILE}`
    case 'date_month':
      return `${localMonth(date)}/${SAMPLE_FILE}`
    case 'category_only':
      return `${SAMPLE_CATEGORY}/${SAMPLE_FILE}`
    case 'date_category':
      return `${localDay(date)}/${SAMPLE_CATEGORY}/${SAMPLE_FILE}`
    default:
      return ''
  }
}
