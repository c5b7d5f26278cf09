import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { PACKAGE_FORMAT_TEXT, installErrorText, useAppUpdate } from './useAppUpdate.js'
import UpdateBanner from './UpdateBanner.vue'
import StartupUpdateBanner from './StartupUpdateBanner.vue'
import { installFakeNative, settle } from '../ui/testing/fakeNative.js'

const AVAILABLE = { available: true, version: '1.0.13', notes: '修复若干问题', date: '2026-12-01' }

let native
beforeEach(() => {
  native = installFakeNative({ check_update: () => AVAILABLE, install_update: () => new Promise(() => {}) })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

async function installingUnit() {
  const unit = useAppUpdate()
  await unit.checkForUpdate()
  unit.applyUpdate()
  await settle()
  return unit
}
const progress = (chunk, total) => native.emit('update-download-progress', { chunk, total })

describe('update unit', () => {
  it('checks, then installs with the download counted to 99 % until the ready event brings 100', async () => {
    const unit = useAppUpdate()
    await unit.checkForUpdate()
    expect(unit.updateInfo.value).toEqual(AVAILABLE)
    unit.applyUpdate()
    expect([unit.installing.value, unit.progress.value, unit.statusLabel.value]).toEqual([true, 0, '准备下载…'])
    await settle()
    const seen = []
    for (const chunk of [300, 300, 400]) {
      progress(chunk, 1000)
      seen.push([unit.progress.value, unit.statusLabel.value])
    }
    expect(seen).toEqual([
      [30, '下载中 30%'],
      [60, '下载中 60%'],
      [99, '下载中 99%'],
    ])
    native.emit('update-ready-to-install', null)
    expect([unit.progress.value, unit.statusLabel.value, unit.installing.value]).toEqual([100, '安装中…', true])
  })

  it.each([
    [[[1, 3]], 33, '下载中 33%'],
    [[[1, 3], [1, 3]], 67, '下载中 67%'],
    [[[1, 8]], 13, '下载中 13%'], // halves go up
    [[[500, null]], 0, '下载中…'],
    [[[500, 0]], 0, '下载中…'],
    [[[100, 1000], ['x', 1000], [Number.NaN, 1000], [null, 1000]], 10, '下载中 10%'],
  ])('progress events %j give %s', async (events, percent, label) => {
    const unit = await installingUnit()
    for (const [chunk, total] of events) native.emit('update-download-progress', { chunk, total })
    expect([unit.progress.value, unit.statusLabel.value]).toEqual([percent, label])
  })

  it('a new installation counts from zero again; events without one still move the count', async () => {
    const unit = useAppUpdate()
    await settle()
    progress(200, 1000)
    expect(unit.progress.value).toBe(20)
    await unit.checkForUpdate()
    unit.applyUpdate()
    await settle()
    progress(100, 1000)
    expect(unit.progress.value).toBe(10)
  })

  it('sends nothing when no update is known or none is available', async () => {
    const unit = useAppUpdate()
    await unit.applyUpdate()
    native.on('check_update', () => ({ available: false, version: null, notes: null, date: null }))
    await unit.checkForUpdate()
    await unit.applyUpdate()
    expect(native.calls('install_update')).toEqual([])
    expect(unit.installing.value).toBe(false)
  })

  it.each([
    ['Download request failed: invalid header', PACKAGE_FORMAT_TEXT],
    ['invalid gzip header', PACKAGE_FORMAT_TEXT],
    ['暂未检测到可用更新，请稍后重试', '更新失败: 暂未检测到可用更新，请稍后重试'],
  ])('a failed installation %j reads %j and returns the unit to idle', async (failure, text) => {
    native.on('install_update', () => {
      throw failure
    })
    const unit = useAppUpdate()
    await unit.checkForUpdate()
    await unit.applyUpdate()
    expect([unit.error.value, unit.installing.value, unit.progress.value, unit.statusLabel.value]).toEqual([text, false, null, ''])
    expect(unit.updateInfo.value).toEqual(AVAILABLE)
    expect(installErrorText({ message: failure })).toBe(text)
  })

  it('a failed check keeps the earlier answer, clears the install error and keeps its own error', async () => {
    native.on('install_update', () => {
      throw 'boom'
    })
    const unit = useAppUpdate()
    await unit.checkForUpdate()
    await unit.applyUpdate()
    expect(unit.error.value).toBe('更新失败: boom')
    native.on('check_update', () => {
      throw '网络错误'
    })
    await unit.checkForUpdate()
    expect([unit.updateInfo.value, unit.error.value, unit.checkError.value, unit.checking.value]).toEqual([AVAILABLE, null, '网络错误', false])
    expect(console.warn).toHaveBeenCalledWith('检查更新失败:', '网络错误')
    native.on('check_update', () => AVAILABLE)
    await unit.checkForUpdate()
    expect(unit.checkError.value).toBe(null)
  })

  it('stops listening when its component is unmounted', async () => {
    let unit
    const Owner = defineComponent({
      setup() {
        unit = useAppUpdate()
        return () => h('div')
      },
    })
    const w = mount(Owner)
    await settle()
    progress(100, 1000)
    expect(unit.progress.value).toBe(10)
    w.unmount()
    await settle()
    progress(500, 1000)
    expect(unit.progress.value).toBe(10)
  })
})

describe('UpdateBanner', () => {
  const banner = (props) => mount(UpdateBanner, { props: { info: AVAILABLE, ...props } })

  it('offers the update with the notes, or the default line without them', async () => {
    const w = banner({})
    expect(w.find('.update-title').text()).toBe('新版本 v1.0.13')
    expect(w.find('.update-line').text()).toBe('修复若干问题')
    await w.find('button').trigger('click')
    expect(w.emitted('update')).toHaveLength(1)
    expect(banner({ info: { ...AVAILABLE, notes: null } }).find('.update-line').text()).toBe('点击立即升级')
  })

  it('while installing: a disabled button, the breathing dot and the progress track', () => {
    const w = banner({ installing: true })
    const button = w.find('button')
    expect([button.text(), button.attributes('disabled')]).toEqual(['安装中…', ''])
    expect(w.find('.update-dot').classes()).toContain('dot-breathing')
    expect(w.find('.progress-scan').exists()).toBe(true)
    expect(banner({}).find('.update-dot').classes()).toContain('animate-pulse')
  })

  it('an error replaces the notes in red and the button dismisses it', async () => {
    const w = banner({ error: '更新失败: boom' })
    expect(w.find('.update-line').text()).toBe('更新失败: boom')
    expect(w.find('.update-line').classes()).toContain('text-red-400')
    const button = w.find('button')
    expect(button.text()).toBe('关闭')
    await button.trigger('click')
    expect([w.emitted('dismiss')?.length, w.emitted('update')]).toEqual([1, undefined])
  })
})

describe('StartupUpdateBanner', () => {
  it.each([
    ['an available update', true, () => AVAILABLE],
    ['no newer release', false, () => ({ available: false, version: null, notes: null, date: null })],
    [
      'a failed check',
      false,
      () => {
        throw '网络错误'
      },
    ],
  ])('checks once when mounted; after %s the banner is shown: %s', async (_, shown, answer) => {
    native.on('check_update', answer)
    const w = mount(StartupUpdateBanner, { attrs: { class: 'mx-3' } })
    await settle()
    expect(native.calls('check_update')).toEqual([{}])
    expect(w.find('.update-banner').exists()).toBe(shown)
    if (shown) expect(w.find('.update-banner').classes()).toContain('mx-3')
  })

  it('installs from the banner; a failure shows until dismissed, then the update is offered again', async () => {
    native.on('install_update', () => {
      throw 'boom'
    })
    const w = mount(StartupUpdateBanner)
    await settle()
    await w.find('.update-banner button').trigger('click')
    await settle()
    expect(native.calls('install_update')).toEqual([{}])
    expect([w.find('.update-line').text(), w.find('button').text()]).toEqual(['更新失败: boom', '关闭'])
    await w.find('button').trigger('click')
    expect([w.find('.update-line').text(), w.find('button').text()]).toEqual(['修复若干问题', '更新'])
  })
})
