// Rules of the service notice and the share prompt that need no component: which notice counts,
// its read key and the stored read keys, the notice fetch, and the share prompt's milestone.

export const READ_KEY = 'notice_read_ids'
export const SHARE_KEY = 'hx_share_milestone_shown'
export const NOTICE_PATH = '/api/v1/notice'
export const NOTICE_DELAY_MS = 5000
export const READ_LIMIT = 50
export const MILESTONE = 100
export const DEFAULT_CTA = '查看详情'
// The longest answer read, as the native side reads its own service answers: all three windows
// share one web process, so a huge notice would hold up every window while it is parsed and laid
// out. What is shown of a notice's texts is cut shorter still.
export const MAX_ANSWER_BYTES = 1024 * 1024
export const MAX_TITLE_CHARS = 200
export const MAX_BODY_CHARS = 4000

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

// The action's label: a text, else the default (a label of another type is no label).
export const ctaLabel = (notice) => (filled(notice?.cta_label) ? notice.cta_label : DEFAULT_CTA)

// `text` cut to `max` UTF-16 units followed by "…", never inside a surrogate pair.
export function cut(text, max) {
  if (text.length <= max) return text
  let end = max
  const last = text.charCodeAt(end - 1)
  if (last >= 0xd800 && last <= 0xdbff) end--
  return `${text.slice(0, end)}…`
}

// The answer's text, read piece by piece: one of more than `limit` bytes is refused as soon as it
// shows, without reading the rest.
async function readText(response, limit) {
  const declared = Number(response.headers?.get?.('content-length'))
  const tooLong = () => new Error(`the answer is longer than ${limit} bytes`)
  if (declared > limit) {
    response.body?.cancel?.().catch(() => {})
    throw tooLong()
  }
  const reader = response.body?.getReader?.()
  if (!reader) return ''
  const pieces = []
  let size = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    size += value.byteLength
    if (size > limit) {
      reader.cancel().catch(() => {})
      throw tooLong()
    }
    pieces.push(value)
  }
  const bytes = new Uint8Array(size)
  let at = 0
  for (const piece of pieces) {
    bytes.set(piece, at)
    at += piece.byteLength
  }
  return new TextDecoder().decode(bytes)
}

// One GET of the notice endpoint; a notice the answer carries goes to `show`. Every failure ends
// in a console line and nothing else; an answer longer than MAX_ANSWER_BYTES is a failed fetch.
export async function fetchNotice(base, show, fetchImpl = globalThis.fetch) {
  const url = `${base}${NOTICE_PATH}`
  try {
    const response = await fetchImpl(url)
    if (!response.ok) {
      console.warn(`[Notice] HTTP ${response.status} from ${url}`)
      return
    }
    const answer = JSON.parse(await readText(response, MAX_ANSWER_BYTES))
    if (answer?.ok === true && answer.notice != null) show(answer.notice)
    else console.log('[Notice] 服务端无公告或格式不符', answer)
  } catch (e) {
    console.warn('[Notice] fetch 失败:', e)
  }
}

export const shouldShare = (total, storage) => total >= MILESTONE && !storage.getItem(SHARE_KEY)

// The address as the share prompt shows it: without its scheme.
export const bareAddress = (url) => (url ?? '').replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
