// Small text rules of the settings page.
import { errorText } from '../../bridge/errors.js'

// A failed start reads "监听目录不存在: /x"; the card has room for what follows the colon.
export function cardMessage(error) {
  const text = errorText(error)
  const colon = text.indexOf(':')
  return colon < 0 ? text : text.slice(colon + 1).replace(/^\s+/, '')
}

// The website shown before the settings answer: the service's address without its scheme.
export const serviceHost = (baseUrl) => (baseUrl ?? '').replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')

// The website text as an address to open: a bare host gets https://.
export function websiteAddress(text) {
  return /^https?:\/\//i.test(text) ? text : `https://${text}`
}
