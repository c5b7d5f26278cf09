// The general switches: what the page shows before the stored values are known, and how a
// later read meets the switches the user has moved but not saved yet.

// In the order `save_settings` takes them.
export const SWITCH_KEYS = ['notify_on_success', 'auto_update', 'auto_launch', 'transparent_mode', 'telemetry_enabled']

export const SWITCH_ROWS = [
  { key: 'transparent_mode', label: '主Kivel毛玻璃透明' },
  { key: 'notify_on_success', label: '操作成功后发送通知' },
  { key: 'auto_update', label: '自动检查更新' },
  { key: 'auto_launch', label: '开机自动启动' },
  { key: 'telemetry_enabled', label: '参与匿名使用统计（不收集任何文件信息）' },
]

export const defaultSwitches = () => ({
  notify_on_success: true,
  auto_update: true,
  auto_launch: false,
  transparent_mode: true,
  telemetry_enabled: true,
})

// Writes the stored values into `switches`, except for the keys in `moved` (the user's own,
// not saved yet). A key the answer lacks keeps its default.
export function applyStored(switches, stored, moved) {
  const defaults = defaultSwitches()
  for (const key of SWITCH_KEYS) {
    if (moved.has(key)) continue
    switches[key] = typeof stored?.[key] === 'boolean' ? stored[key] : defaults[key]
  }
}

export function settingsToSave(switches) {
  return Object.fromEntries(SWITCH_KEYS.map((key) => [key, Boolean(switches[key])]))
}

// Help contacts: a stored text replaces the fallback only when it is not empty.
export function applyContacts(contacts, stored) {
  for (const [key, field] of [['qq', 'help_qq'], ['email', 'help_email'], ['website', 'help_website']]) {
    const value = stored?.[field]
    if (typeof value === 'string' && value !== '') contacts[key] = value
  }
}
