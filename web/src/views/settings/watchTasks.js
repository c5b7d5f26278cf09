// The ways the settings page makes a watch task (the list itself is the store's,
// stores/watchTasks.js).
import { newId } from './ids.js'

export const TEMPLATES = [
  { id: 'screenshots', emoji: '📸', name: '截图归档', hint: '把桌面/下载里的截图按日期归档', watch_subdir: 'Desktop', target_subdir: 'Documents/Harbix/截图', strategy: 'date_full', keep_original: false },
  { id: 'downloads', emoji: '📥', name: '下载清理', hint: '下载目录里的新文件按类型分类', watch_subdir: 'Downloads', target_subdir: 'Documents/Harbix/下载', strategy: 'category_only', keep_original: false },
  { id: 'media', emoji: '🎬', name: '视频/图片', hint: '按类型归档媒体文件', watch_subdir: 'Desktop', target_subdir: 'Pictures/Corvane', strategy: 'date_category', keep_original: true },
  { id: 'work-docs', emoji: '💼', name: '工作文档', hint: '文档目录按日期归类', watch_subdir: 'Documents/工作', target_subdir: 'Documents/Harbix/工作存档', strategy: 'date_month', keep_original: true },
  { id: 'plain', emoji: '📁', name: '不分类', hint: '只搬到统一文件夹，不分子目录', watch_subdir: 'Desktop', target_subdir: 'Documents/Harbix/桌面归档', strategy: 'flat', keep_original: true },
]

const taskId = (tasks, suffix = '') => newId('watch-', tasks.map((t) => t.id), suffix)

export const hasBothFolders = (task) => Boolean(task.watch_path) && Boolean(task.target_root)

// `join` is the framework's path join (asynchronous); the sub-paths are written with "/".
export async function templateTask(template, home, join, tasks) {
  const watch_path = await join(home, ...template.watch_subdir.split('/'))
  const target_root = await join(home, ...template.target_subdir.split('/'))
  return {
    id: taskId(tasks, `-${template.id}`),
    watch_path,
    target_root,
    enabled: false,
    keep_original: template.keep_original,
    classify_strategy: template.strategy,
  }
}

export function quickAddTask(detected, target_root, tasks) {
  return {
    id: taskId(tasks),
    watch_path: detected.path,
    target_root,
    enabled: false,
    keep_original: true,
    classify_strategy: 'date_full',
  }
}

export function emptyTask(tasks) {
  return { id: taskId(tasks), watch_path: '', target_root: '', enabled: false, keep_original: true, classify_strategy: 'date_full' }
}
