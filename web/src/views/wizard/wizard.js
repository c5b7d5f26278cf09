// Rules of the first-run wizard that need no component: the base folder's display form, the
// watch task made for an account and the pass that makes them.

export const COMPLETED_KEY = 'onboarding_completed'
export const PICKER = { title: '选择归档基础目录', buttonLabel: '选择' }

// A long "/" path is cut to its last two pieces; a "\" path is shown whole.
export function displayForm(path) {
  if (!path) return ''
  const short = path.startsWith('/Users/') ? path.replace(/^\/Users\/[^/]*/, '~') : path
  const pieces = short.split('/').filter(Boolean)
  return pieces.length > 3 ? `…/${pieces.slice(-2).join('/')}` : short
}

export const foundCount = (accounts) => accounts.filter((a) => a.exists === true).length

// The paths ticked after a scan: every account whose receive folder is there.
export const initialSelection = (accounts) => new Set(accounts.filter((a) => a.exists === true).map((a) => a.path))

export function buildWatchTask(account, targetRoot, keepSource, nowMs) {
  return {
    id: `watch-${nowMs}-${account.account}`,
    watch_path: account.path,
    target_root: targetRoot,
    enabled: true,
    keep_original: keepSource,
    classify_strategy: 'date_full',
  }
}

const withoutTrailingSeparators = (p) => (typeof p === 'string' ? p.replace(/[\\/]+$/, '') : '')

// The stored task that already has the account's receive folder, if any.
export function storedTaskFor(account, tasks) {
  const path = withoutTrailingSeparators(account.path)
  return (tasks ?? []).find((t) => withoutTrailingSeparators(t?.watch_path) === path) ?? null
}

// One pass over the picked accounts, one call after another. An account leaves the selection
// once its task is stored, and a folder a stored task already has gets no second task: that
// task takes the pass's target and keep-source choice and is switched on, which also starts a
// watcher whose start failed in an earlier pass (the task stays stored then). So a retry after a
// failure part-way makes only what is missing. Throws the first failure.
//   deps: { tasks() -> stored tasks, join(...parts) -> path, upsert(task), now() -> ms }
export async function makeTasks({ picked, base, keepSource, selection, deps }) {
  const stored = await deps.tasks()
  for (const account of picked) {
    const existing = storedTaskFor(account, stored)
    const target = await deps.join(base, account.app, account.account)
    const task = existing
      ? { ...existing, target_root: target, enabled: true, keep_original: keepSource }
      : buildWatchTask(account, target, keepSource, deps.now())
    await deps.upsert(task)
    selection.delete(account.path)
  }
}
