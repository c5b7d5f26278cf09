// What every window does before its view is drawn: follow the theme, the idle opacity and (main
// only) the opaque mode. Listeners come first, so a change another window makes while a read is
// on its way is not lost; each answer and event then applies as it arrives.
import { invoke, listen } from '../bridge/index.js'
import { applyIdleOpacity, applyTheme, setOpaque } from './look.js'

export function startLook(label) {
  const isMain = label === 'main'
  const warn = (text) => (e) => console.warn(text, e)
  const listening = [
    listen('theme-changed', (e) => applyTheme(e.payload)),
    listen('kivel-opacity-changed', (e) => applyIdleOpacity(e.payload)),
  ]
  if (isMain) listening.push(listen('transparent-mode-changed', (e) => setOpaque(e.payload === false)))
  for (const p of listening) p.catch(warn('[main] 监听失败:'))

  if (isMain) {
    invoke('get_settings')
      .then((s) => setOpaque((s?.transparent_mode ?? false) === false))
      .catch(warn('[main] 读取 transparent_mode 失败:'))
  }
  invoke('get_active_theme').then(applyTheme).catch(warn('[main] 读取主题失败:'))
  invoke('get_kivel_idle_opacity').then(applyIdleOpacity).catch(warn('[main] 读取空闲透明度失败:'))
}
