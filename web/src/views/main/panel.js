// Rules of the main panel that need no component: counters, texts of the drop outcome, the
// strip's counts and the first-run test.
import { errorText } from '../../bridge/errors.js'

// The last piece of a path, split on "/" when it has one, else on "\".
export function lastSegment(path) {
  if (!path) return ''
  const pieces = path.split(path.includes('/') ? '/' : '\\').filter(Boolean)
  return pieces.length ? pieces[pieces.length - 1] : path
}

const isSeparator = (c) => c === '/' || c === '\\'

// How many of today's entries were filed from `watchPath` or below it. Exact text comparison:
// the native side reports the path it watched, and watch paths may mix both separators.
export function todayCount(entries, watchPath) {
  if (!watchPath) return 0
  const endsWithSeparator = isSeparator(watchPath[watchPath.length - 1])
  let count = 0
  for (const entry of entries ?? []) {
    const src = entry?.src
    if (typeof src !== 'string') continue
    if (src === watchPath) count++
    else if (src.startsWith(watchPath)) {
      if (endsWithSeparator || isSeparator(src[watchPath.length])) count++
    }
  }
  return count
}

// Half a minute saved per filed file, halves rounded up.
export function minutesSaved(totalCount) {
  return Math.floor((Number(totalCount) || 0) * 0.5 + 0.5)
}

// The success toast after a drop, or null when the failure toast (raised for the same outcome)
// should stay, or when nothing was filed.
export function dropSuccessToast(result, zone) {
  if (!result || !result.success?.length) return null
  if (result.failed?.length) return null
  return { title: `已归档 ${result.success.length} 个文件`, body: zone?.name ?? '', type: 'success' }
}

// The failure of a drop's outcome for the failures of a `move_files` answer, or null without any.
export function failureDetail(result) {
  const failed = result?.failed ?? []
  if (!failed.length) return null
  return { title: '⚠️ 部分文件失败', body: failed.map((f) => f.reason).join('\n') }
}

export function missingTargetDetail(zone) {
  return {
    title: '⚠️ 未设置归档路径',
    body: `「${zone.name}」还没有配置目标文件夹，请点击设置完成配置`,
  }
}

export function rejectionDetail(error) {
  return { title: '❌ 归档出错', body: errorText(error) }
}

// A drop outcome's failure as the toast shows it.
export function errorToast(detail) {
  return { title: detail?.title || '⚠️ 提示', body: detail?.body ?? '', type: 'error' }
}

export function onboardingToast(detail) {
  return {
    title: `✨ 已开启 ${detail?.count} 个监听`,
    body: `从现在起微信文件会自动归档到 ${detail?.target}，可随时撤销。`,
    type: 'success',
  }
}

// The archive's first filing is reported once: the total moved from nothing to something.
export function isFirstArchive(totalBefore, totalAfter) {
  return totalBefore === 0 && totalAfter > 0
}

// The wizard opens by itself only on a start with no zone target, no watch task at all and no
// earlier dismissal of it.
export function shouldOpenWizard(zones, tasks, onboardingFlag) {
  const anyTarget = (zones ?? []).some((z) => typeof z?.target_path === 'string' && z.target_path !== '')
  const noTasks = tasks == null || (Array.isArray(tasks) && tasks.length === 0)
  return !anyTarget && noTasks && !onboardingFlag
}

export function taskTooltip(task, count) {
  return (
    `从「${lastSegment(task.watch_path)}」归档到「${lastSegment(task.target_root)}」\n` +
    `今日已归档: ${count} 个\n点击打开归档目标文件夹`
  )
}
