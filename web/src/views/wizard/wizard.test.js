import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { buildWatchTask, displayForm, storedTaskFor } from './wizard.js'
import OnboardingWizard from './OnboardingWizard.vue'
import { installFakeNative, settle } from '../../ui/testing/fakeNative.js'

describe('wizard rules', () => {
  it.each([
    ['', ''],
    ['/home/u/Documents/Harbix', '…/Documents/Harbix'],
    ['/Users/anna/Documents/Harbix', '~/Documents/Harbix'],
    ['/Users/anna/a/b/c', '…/b/c'],
    ['/srv/harbix', '/srv/harbix'],
    ['/a/b/c/', '/a/b/c/'],
    ['C:\\Users\\anna\\Documents\\Harbix', 'C:\\Users\\anna\\Documents\\Harbix'],
  ])('%j is shown as %j', (path, shown) => {
    expect(displayForm(path)).toBe(shown)
  })

  it('builds an enabled dated task for an account', () => {
    const account = { app: 'qq', account: '12345', path: '/h/Documents/Tencent Files/12345/FileRecv', exists: true }
    expect(buildWatchTask(account, '/h/base/qq/12345', false, 1700000000123)).toEqual({
      id: 'watch-1700000000123-12345',
      watch_path: '/h/Documents/Tencent Files/12345/FileRecv',
      target_root: '/h/base/qq/12345',
      enabled: true,
      keep_original: false,
      classify_strategy: 'date_full',
    })
  })

  it.each([
    [[{ id: 't1', watch_path: '/in/a', enabled: true }], 't1'],
    [[{ id: 't1', watch_path: '/in/b' }, { id: 't2', watch_path: '/in/a/', enabled: false }], 't2'],
    [[{ id: 't1', watch_path: '/in/ab', enabled: true }], null],
    [[{ id: 't1' }], null],
    [[], null],
    [null, null],
  ])('with tasks %j the folder /in/a has the stored task %j', (tasks, id) => {
    expect(storedTaskFor({ path: '/in/a' }, tasks)?.id ?? null).toBe(id)
  })
})

const WX = { app: 'wechat', label: '微信 · wxid_a', account: 'wxid_a', path: '/h/Documents/WeChat Files/wxid_a/FileStorage/File', exists: true }
const QQ = { app: 'qq', label: 'QQ · 12345', account: '12345', path: '/h/Documents/Tencent Files/12345/FileRecv', exists: true }
const GONE = { app: 'wechat', label: '微信 · wxid_b', account: 'wxid_b', path: '/h/Documents/WeChat Files/wxid_b/FileStorage/File', exists: false }

let native
let wrapper
let successes
let scrolledInto
const onSuccess = (e) => successes.push(e.detail)

beforeEach(() => {
  localStorage.clear()
  successes = []
  scrolledInto = []
  Element.prototype.scrollIntoView = function (options) {
    scrolledInto.push([this.className, options])
  }
  window.addEventListener('onboarding-success', onSuccess)
  native = installFakeNative({
    detect_messenger_paths: () => [WX, GONE, QQ],
    get_watch_tasks: () => [],
    upsert_watch_task: () => null,
    log_funnel_event: () => null,
    pick_folder_zh: () => null,
    'path.resolve_directory': () => '/h',
    'path.join': ({ paths }) => paths.join('/'),
  })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  delete Element.prototype.scrollIntoView
  wrapper?.unmount()
  window.removeEventListener('onboarding-success', onSuccess)
  vi.restoreAllMocks()
})

async function openWizard() {
  wrapper = mount(OnboardingWizard, { attachTo: document.body, global: { plugins: [createPinia()] } })
  await wrapper.vm.open()
  await flushPromises()
  return wrapper
}
const click = async (selector) => {
  await wrapper.find(selector).trigger('click')
  await flushPromises()
  await settle()
}
const button = (text) => wrapper.findAll('button').find((b) => b.text() === text)
const press = async (text) => {
  await button(text).trigger('click')
  await flushPromises()
  await settle()
}
const startButton = () => wrapper.find('.wiz-start')
const rows = () =>
  wrapper.findAll('.wiz-account').map((r) => ({
    label: r.find('.wiz-label').text(),
    ticked: r.find('input').element.checked,
    disabled: r.find('input').element.disabled,
    missing: r.classes('wiz-account--missing'),
    tag: r.find('.wiz-tag').exists() ? r.find('.wiz-tag').text() : '',
  }))
const upserts = () => native.calls('upsert_watch_task').map((c) => c.task)

describe('the first-run wizard', () => {
  it('lists the scanned accounts, ticks those whose folder exists and keeps the others out', async () => {
    await openWizard()
    expect(wrapper.find('.wiz-title').text()).toBe('文件乱了？让它自己归位')
    await press('帮我配置 →')
    expect(wrapper.find('.wiz-title').text()).toBe('把微信文件自动收好')
    expect(wrapper.find('.wiz-intro').text()).toBe('检测到2个账号目录，选择要监听的账号和归档位置。')
    expect(rows()).toEqual([
      { label: '微信 · wxid_a', ticked: true, disabled: false, missing: false, tag: '' },
      { label: '微信 · wxid_b', ticked: false, disabled: true, missing: true, tag: '未创建' },
      { label: 'QQ · 12345', ticked: true, disabled: false, missing: false, tag: '' },
    ])
    expect(startButton().text()).toBe('一键开启（2）')
    expect(wrapper.find('.wiz-base-path').text()).toBe('/h/Documents/Harbix')
    expect(wrapper.find('.wiz-hint').text()).toBe('实际路径：/h/Documents/Harbix/{应用}/{账号}/{日期}/')

    await click(`[data-path="${GONE.path}"]`)
    expect(rows()[1].ticked).toBe(false)
    await click(`[data-path="${WX.path}"]`)
    await click(`[data-path="${QQ.path}"] input`)
    expect(startButton().text()).toBe('一键开启（0）')
    expect(startButton().element.disabled).toBe(true)
  })

  it.each([
    ['no messenger folder', () => []],
    ['no receive folder', () => [GONE]],
    ['a failed scan', () => Promise.reject('boom')],
  ])('ends at the empty step after %s', async (_, answer) => {
    native.on('detect_messenger_paths', answer)
    await openWizard()
    await press('帮我配置 →')
    expect(wrapper.find('[data-step=empty]').text()).toContain('没检测到微信 / QQ 账号')
    await press('稍后再说')
    expect(wrapper.find('.wiz-wrap').exists()).toBe(false)
    expect(localStorage.getItem('onboarding_completed')).toBe('1')
  })

  it('makes one task per ticked account in list order, then reports the pass', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    await openWizard()
    await press('帮我配置 →')
    await press('一键开启（2）')
    expect(upserts()).toEqual([
      { id: 'watch-1700000000000-wxid_a', watch_path: WX.path, target_root: '/h/Documents/Harbix/wechat/wxid_a', enabled: true, keep_original: true, classify_strategy: 'date_full' },
      { id: 'watch-1700000000000-12345', watch_path: QQ.path, target_root: '/h/Documents/Harbix/qq/12345', enabled: true, keep_original: true, classify_strategy: 'date_full' },
    ])
    expect(native.calls('log_funnel_event')).toEqual([{ event: 'onboarding_complete' }])
    expect(successes).toEqual([{ count: 2, target: '/h/Documents/Harbix' }])
    expect(localStorage.getItem('onboarding_completed')).toBe('1')
    expect(wrapper.find('.wiz-wrap').exists()).toBe(false)
  })

  it('takes the keep-source choice and a picked base folder; a cancelled pick keeps the last one', async () => {
    await openWizard()
    await press('帮我配置 →')
    await wrapper.find('.wiz-keep input').setValue(false)
    native.on('pick_folder_zh', () => '/data/归档/收件')
    await click('.wiz-base')
    native.on('pick_folder_zh', () => null)
    await click('.wiz-base')
    expect(native.calls('pick_folder_zh')[0]).toEqual({ title: '选择归档基础目录', buttonLabel: '选择' })
    expect(wrapper.find('.wiz-base-path').text()).toBe('/data/归档/收件')
    await press('一键开启（2）')
    expect(upserts().map((t) => [t.target_root, t.keep_original])).toEqual([
      ['/data/归档/收件/wechat/wxid_a', false],
      ['/data/归档/收件/qq/12345', false],
    ])
    expect(successes).toEqual([{ count: 2, target: '/data/归档/收件' }])
  })

  it('after a failure part-way shows the error, and a retry makes no task twice', async () => {
    // The real commands: an upsert stores the task before it starts the watcher, and a failed
    // start leaves the task stored as enabled.
    let stored = []
    let qqFolderThere = false
    const start = (task) => {
      if (task.watch_path === QQ.path && !qqFolderThere) throw '监听目录不存在: No such file or directory'
      return null
    }
    native.on('get_watch_tasks', () => stored)
    native.on('upsert_watch_task', ({ task }) => {
      stored = [...stored.filter((t) => t.id !== task.id), task]
      return start(task)
    })
    await openWizard()
    await press('帮我配置 →')
    await press('一键开启（2）')
    expect(wrapper.find('.wiz-error').text()).toBe('监听目录不存在: No such file or directory')
    expect(scrolledInto).toEqual([['wiz-error', { block: 'nearest', behavior: 'smooth' }]])
    expect(wrapper.find('[data-step=found]').exists()).toBe(true)
    expect(startButton().text()).toBe('一键开启（1）')
    expect(rows().map((r) => r.ticked)).toEqual([false, false, true])
    expect(successes).toEqual([])
    expect(native.calls('log_funnel_event')).toEqual([])
    expect(localStorage.getItem('onboarding_completed')).toBe(null)

    qqFolderThere = true
    // The user ticks the account made before again: it is not made twice either.
    await click(`[data-path="${WX.path}"]`)
    await press('一键开启（2）')
    expect(stored.map((t) => t.watch_path)).toEqual([WX.path, QQ.path])
    // The retry stores the two tasks again under their ids, switched on.
    expect(upserts().slice(2).map((t) => [t.id, t.enabled])).toEqual(stored.map((t) => [t.id, true]))
    expect(native.calls('toggle_watch_task')).toEqual([])
    expect(wrapper.find('.wiz-error').exists()).toBe(false)
    expect(successes).toEqual([{ count: 2, target: '/h/Documents/Harbix' }])
  })

  it('gives a stored task of a picked folder the chosen target and keep source, switched on, instead of making another', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    const mine = { id: 'watch-old', watch_path: `${WX.path}/`, target_root: '/elsewhere', enabled: false, keep_original: true, classify_strategy: 'flat' }
    native.on('get_watch_tasks', () => [mine])
    await openWizard()
    await press('帮我配置 →')
    await wrapper.find('.wiz-keep input').setValue(false)
    native.on('pick_folder_zh', () => '/base')
    await click('.wiz-base')
    await press('一键开启（2）')
    expect(upserts()).toEqual([
      { id: 'watch-old', watch_path: `${WX.path}/`, target_root: '/base/wechat/wxid_a', enabled: true, keep_original: false, classify_strategy: 'flat' },
      { id: 'watch-1700000000000-12345', watch_path: QQ.path, target_root: '/base/qq/12345', enabled: true, keep_original: false, classify_strategy: 'date_full' },
    ])
    expect(native.calls('toggle_watch_task')).toEqual([])
    expect(successes).toEqual([{ count: 2, target: '/base' }])
  })

  it('without a home folder shows an empty base, and the start fails on it in the error line', async () => {
    native.on('path.resolve_directory', () => Promise.reject('no home'))
    await openWizard()
    await press('帮我配置 →')
    expect(wrapper.find('.wiz-base-path').text()).toBe('')
    expect(wrapper.find('.wiz-hint').text()).toBe('实际路径：/{应用}/{账号}/{日期}/')
    await press('一键开启（2）')
    expect(wrapper.find('.wiz-error').text()).toBe('no home')
    expect(upserts()).toEqual([])
  })

  it('writes the flag at every close and opens again fresh, keeping base folder and keep source', async () => {
    await openWizard()
    await click('.wiz-close')
    expect(localStorage.getItem('onboarding_completed')).toBe('1')
    localStorage.clear()

    await wrapper.vm.open()
    await flushPromises()
    await press('帮我配置 →')
    await wrapper.find('.wiz-keep input').setValue(false)
    native.on('pick_folder_zh', () => '/picked')
    await click('.wiz-base')
    await click(`[data-path="${WX.path}"]`)
    await press('跳过')
    expect(localStorage.getItem('onboarding_completed')).toBe('1')

    await wrapper.vm.open()
    await flushPromises()
    expect(wrapper.find('[data-step=demo]').exists()).toBe(true)
    await press('帮我配置 →')
    expect(startButton().text()).toBe('一键开启（2）')
    expect(wrapper.find('.wiz-keep input').element.checked).toBe(false)
    expect(wrapper.find('.wiz-base-path').text()).toBe('/picked')
    // The default base was resolved once, at the first opening.
    expect(native.calls('path.resolve_directory')).toHaveLength(1)
  })
})
