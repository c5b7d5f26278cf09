// Tables of the zones editor.
import { newId } from './ids.js'

export const ICON_CHOICES = [
  { name: 'folder', label: '文件夹' },
  { name: 'video', label: '视频' },
  { name: 'music', label: '音乐' },
  { name: 'photo', label: '图片' },
  { name: 'document', label: '文档' },
  { name: 'download', label: '下载' },
  { name: 'archive', label: '归档' },
  { name: 'code', label: '代码' },
  { name: 'app', label: '应用' },
  { name: 'work', label: '工作' },
  { name: 'home', label: '个人' },
  { name: 'star', label: '收藏' },
]

export const COLOR_CHOICES = [
  { name: 'blue', swatch: '#3b82f6', label: '蓝色' },
  { name: 'green', swatch: '#22c55e', label: '绿色' },
  { name: 'purple', swatch: '#a855f7', label: '紫色' },
  { name: 'red', swatch: '#ef4444', label: '红色' },
  { name: 'yellow', swatch: '#eab308', label: '黄色' },
  { name: 'pink', swatch: '#ec4899', label: '粉色' },
]

// Emoji icons of older data, read as the icon names above (with and without U+FE0F are
// separate keys, as stored).
const EMOJI_ICONS = {
  '\u{1F4C1}': 'folder', '\u{1F4C2}': 'folder', '\u{1F5C2}': 'folder', '\u{1F5C2}\u{FE0F}': 'folder',
  '\u{1F4F9}': 'video', '\u{1F3A5}': 'video', '\u{1F3AC}': 'video',
  '\u{1F3B5}': 'music', '\u{1F3B6}': 'music',
  '\u{1F5BC}': 'photo', '\u{1F5BC}\u{FE0F}': 'photo', '\u{1F4F7}': 'photo',
  '\u{1F4C4}': 'document', '\u{1F4DD}': 'document',
  '\u{1F4BE}': 'download', '\u{2B07}\u{FE0F}': 'download',
  '\u{1F4E6}': 'archive', '\u{1F5C3}': 'archive',
  '\u{1F4BB}': 'code',
  '\u{1F3AE}': 'app', '\u{1F4F1}': 'app',
  '\u{1F4BC}': 'work', '\u{1F3E2}': 'work',
  '\u{1F3E0}': 'home', '\u{1F3E1}': 'home',
  '\u{2B50}': 'star', '\u{1F31F}': 'star',
}

export const currentIconName = (icon) => (Object.hasOwn(EMOJI_ICONS, icon) ? EMOJI_ICONS[icon] : icon)

export function newZone(zones) {
  return {
    id: newId('zone-', zones.map((z) => z.id)),
    name: '新归档目标',
    target_path: '',
    color: 'blue',
    icon: 'folder',
    conflict_strategy: 'rename',
    enabled: true,
  }
}
