// Rules of the service notice and the share prompt that need no component: which notice counts,
// its read key and the stored read keys, the notice fetch, and the share prompt's milestone.

export const READ_KEY = 'notice_read_ids'
export const SHARE_KEY = 'hx_share_milestone_shown'
export const NOTICE_PATH = '/api/v1/notice'
export const NOTICE_DELAY_MS = 5000
export const READ_LIMIT = 50
export const MILESTONE = 100
export const DEFAULT_CTA = '查看详情'

const filled = (v) => typeof v === 'string' && v !== ''

export function counts(notice) {
  if (!notice || typeof notice !== 'object') return false
  const id = notice.id
  const idFilled = filled(id) || (typeof id === 'number' && Number.isFinite(id))
  return idFilled && filled(notice.title) && filled(notice.body)
}

// A notice whose wording or action changes is a new notice.
export const readKey = (n) => `${n.id}${n.title}${n.body}${n.cta_label ?? ''}${n.cta_url ?? ''}`

// The address the action opens: only web addresses from the network are followed.
export function actionUrl(notice) {
  const url = notice?.cta_url
  return typeof url === 'string' && /^https?:\/\//i.test(url) ? url : null
}

export function readKeys(storage) {
  try {
    const keys = JSON.parse(storage.getItem(READ_KEY))
    return Array.isArray(keys) ? keys : []
  } catch {
    return []
  }
}

export function markRead(storage, key) {
  const keys = readKeys(storage)
  if (!keys.includes(key)) keys.push(key)
  storage.setItem(READ_KEY, JSON.stringify(keys.slice(-READ_LIMIT)))
}

export const isRead = (storage, notice) => readKeys(storage).includes(readKey(notice))

// One GET of the notice endpoint; a notice the answer carries goes to `show`. Every failure ends
// in a console line and nothing else.
export async function fetchNotice(base, show, fetchImpl = globalThis.fetch) {
  const url = `${base}${NOTICE_PATH}`
  try {
    const response = await fetchImpl(url)
    if (!response.ok) {
      console.warn(`[Notice] HTTP ${response.status} from ${url}`)
      return
    }
    const answer = await response.json()
    if (answer?.ok === true && answer.notice != null) show(answer.notice)
    else console.log('[Notice] 服务端无公告或格式不符', answer)
  } catch (e) {
    console.warn('[Notice] fetch 失败:', e)
  }
}

export const shouldShare = (total, storage) => total >= MILESTONE && !storage.getItem(SHARE_KEY)

// The address as the share prompt shows it: without its scheme.
export const bareAddress = (url) => (url ?? '').replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
