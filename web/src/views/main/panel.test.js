import { describe, expect, it } from 'vitest'
import {
  dropSuccessToast,
  errorToast,
  failureDetail,
  isFirstArchive,
  lastSegment,
  minutesSaved,
  missingTargetDetail,
  onboardingToast,
  rejectionDetail,
  shouldOpenWizard,
  taskTooltip,
  todayCount,
} from './panel.js'

describe('minutes saved', () => {
  it.each([
    [0, 0],
    [1, 1],
    [3, 2],
    [4, 2],
    [101, 51],
    [240, 120],
  ])('%i files save %i minutes', (files, minutes) => {
    expect(minutesSaved(files)).toBe(minutes)
  })
})

describe('toast texts from a move result', () => {
  const zone = { id: 'z', name: '工作 文件', target_path: '/t' }

  it('all filed: the count and the zone name; skipped and de-duplicated paths count as filed', () => {
    expect(dropSuccessToast({ success: ['/a', '/b'], failed: [] }, zone)).toEqual({
      title: '已归档 2 个文件',
      body: '工作 文件',
      type: 'success',
    })
  })

  it('some failed: no success toast, the failure toast has one reason a line in answer order', () => {
    const result = {
      success: ['/a', '/b'],
      failed: [
        { path: '/c', reason: '文件不存在（已等待 2s，可能是微信临时文件被清理）' },
        { path: '/d', reason: '复制失败: Permission denied' },
      ],
    }
    expect(dropSuccessToast(result, zone)).toBeNull()
    expect(failureDetail(result)).toEqual({
      title: '⚠️ 部分文件失败',
      body: '文件不存在（已等待 2s，可能是微信临时文件被清理）\n复制失败: Permission denied',
    })
  })

  it('nothing filed or no answer: neither toast of the handler', () => {
    expect(dropSuccessToast({ success: [], failed: [{ path: '/c', reason: 'r' }] }, zone)).toBeNull()
    expect(dropSuccessToast(null, zone)).toBeNull()
    expect(failureDetail({ success: ['/a'], failed: [] })).toBeNull()
  })

  it('a missing target names the zone; a rejection carries its text', () => {
    expect(missingTargetDetail(zone)).toEqual({
      title: '⚠️ 未设置归档路径',
      body: '「工作 文件」还没有配置目标文件夹，请点击设置完成配置',
    })
    expect(rejectionDetail("无法创建目标目录 '/x': Permission denied")).toEqual({
      title: '❌ 归档出错',
      body: "无法创建目标目录 '/x': Permission denied",
    })
  })

  it('a failure without title or body shows the default title and an empty body', () => {
    expect(errorToast(undefined)).toEqual({ title: '⚠️ 提示', body: '', type: 'error' })
    expect(errorToast({ title: '', body: 'b' })).toEqual({ title: '⚠️ 提示', body: 'b', type: 'error' })
    expect(errorToast({ title: 't' })).toEqual({ title: 't', body: '', type: 'error' })
  })

  it('the wizard success toast', () => {
    expect(onboardingToast({ count: 2, target: '/home/me/Harbix' })).toEqual({
      title: '✨ 已开启 2 个监听',
      body: '从现在起微信文件会自动归档到 /home/me/Harbix，可随时撤销。',
      type: 'success',
    })
  })
})

describe('the first-archive milestone', () => {
  it.each([
    [0, 2, true],
    [0, 0, false],
    [3, 5, false],
    [0, undefined, false],
  ])('total %s then %s: %s', (before, after, sent) => {
    expect(isFirstArchive(before, after)).toBe(sent)
  })
})

describe('watch strip', () => {
  it.each([
    ['', ''],
    ['/home/me/in', 'in'],
    ['/home/me/in/', 'in'],
    ['C:\\Users\\me\\Downloads', 'Downloads'],
    ['C:\\a/b\\c', 'b\\c'],
    ['/', '/'],
  ])('lastSegment(%j) is %j', (path, last) => {
    expect(lastSegment(path)).toBe(last)
  })

  const entries = (...srcs) => srcs.map((src) => ({ src }))
  it.each([
    ['C:\\in', entries('C:\\in\\a.pdf', 'C:\\in/sub\\b.pdf', 'C:\\inbox\\c.pdf'), 2],
    ['C:\\in\\', entries('C:\\in\\a.pdf', 'C:\\in\\x\\y.pdf', 'C:\\inbox\\c.pdf'), 2],
    ['/home/me/in', entries('/home/me/in/a', '/home/me/in', '/home/me/In/b', '/home/me/inbox/c'), 2],
    ['', entries('/a'), 0],
    ['/w', [{ src: null }, {}, { src: '/w/a' }], 1],
  ])('todayCount(%j)', (watchPath, list, count) => {
    expect(todayCount(list, watchPath)).toBe(count)
  })

  it('tooltip of a task button', () => {
    expect(taskTooltip({ watch_path: '/home/me/WeChat/File', target_root: '/home/me/Harbix/wechat' }, 3)).toBe(
      '从「File」归档到「wechat」\n今日已归档: 3 个\n点击打开归档目标文件夹',
    )
  })
})

describe('first-run test', () => {
  const noTarget = [{ id: 'zone-1', target_path: '', enabled: true }]
  const disabledWithTarget = [{ id: 'zone-1', target_path: '/t', enabled: false }]
  it.each([
    ['a new configuration', noTarget, [], null, true],
    ['no zones at all, tasks answered null', [], null, '', true],
    ['a disabled zone with a target', disabledWithTarget, [], null, false],
    ['a disabled watch task', noTarget, [{ id: 't', enabled: false }], null, false],
    ['dismissed before', noTarget, [], '1', false],
  ])('%s', (_, zones, tasks, flag, opens) => {
    expect(shouldOpenWizard(zones, tasks, flag)).toBe(opens)
  })
})
