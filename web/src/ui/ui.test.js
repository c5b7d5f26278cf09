import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import GlassCard from './GlassCard.vue'
import SuccessToast from './SuccessToast.vue'
import { useToast } from './toast.js'

describe('GlassCard', () => {
  it.each([
    [undefined, 'rounded-2xl'],
    ['sm', 'rounded-sm'],
    ['3xl', 'rounded-3xl'],
    ['4xl', 'rounded-2xl'],
  ])('rounded %s gives %s', (rounded, cls) => {
    const w = mount(GlassCard, { props: rounded ? { rounded } : {} })
    expect(w.classes()).toEqual(expect.arrayContaining(['glass', 'relative', 'overflow-hidden', cls, 'p-3']))
  })

  it('passes its user’s attributes on, and noBorder drops the border and the highlight', async () => {
    const onClick = vi.fn()
    const w = mount(GlassCard, { props: { padding: '' }, attrs: { class: '!absolute kivel-card', 'data-x': '1', onClick }, slots: { default: '<p id="c">x</p>' } })
    expect(w.classes()).toEqual(expect.arrayContaining(['!absolute', 'kivel-card']))
    expect(w.classes()).not.toContain('p-3')
    expect(w.attributes('data-x')).toBe('1')
    expect(w.element.firstElementChild.classList.contains('glass-highlight')).toBe(true)
    await w.trigger('click')
    expect(onClick).toHaveBeenCalledOnce()
    await w.setProps({ noBorder: true })
    expect(w.classes()).toContain('!border-0')
    expect(w.find('.glass-highlight').exists()).toBe(false)
    expect(w.element.firstElementChild.id).toBe('c')
  })
})

describe('SuccessToast', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  // An owner with one toast slot, as the views have.
  function owner() {
    let toast
    const Owner = defineComponent({
      setup() {
        toast = useToast()
        return () =>
          h(SuccessToast, {
            modelValue: toast.shown,
            'onUpdate:modelValue': (v) => (toast.shown = v),
            title: toast.title,
            body: toast.body,
            type: toast.type,
            raised: toast.raised,
          })
      },
    })
    const w = mount(Owner, { global: { stubs: { transition: false } } })
    return { w, toast: () => toast }
  }
  const shownTitle = (w) => (w.find('.toast').exists() ? w.find('.toast-title').text() : null)
  async function at(ms) {
    vi.advanceTimersByTime(ms - Date.now())
    await nextTick()
  }

  it('hides after its time and sets the flag back', async () => {
    vi.setSystemTime(0)
    const { w, toast } = owner()
    toast().show('已归档', '2 个文件')
    await nextTick()
    expect(shownTitle(w)).toBe('已归档')
    await at(2199)
    expect(shownTitle(w)).toBe('已归档')
    await at(2200)
    expect(shownTitle(w)).toBe(null)
    expect(toast().shown).toBe(false)
  })

  it('a second raise while shown restarts the time, so a failure after a success stays readable', async () => {
    vi.setSystemTime(0)
    const { w, toast } = owner()
    toast().show('已归档')
    await nextTick()
    await at(2100)
    toast().show('归档失败', 'disk full', 'error')
    await nextTick()
    expect(shownTitle(w)).toBe('归档失败')
    expect(w.find('.toast').classes()).toContain('toast-error')
    await at(4299)
    expect(shownTitle(w)).toBe('归档失败')
    await at(4300)
    expect(shownTitle(w)).toBe(null)
  })

  it('new texts without a raise change in place and keep the first time', async () => {
    vi.setSystemTime(0)
    const { w, toast } = owner()
    toast().show('a')
    await nextTick()
    await at(1500)
    toast().title = 'b'
    await nextTick()
    expect(shownTitle(w)).toBe('b')
    await at(2200)
    expect(shownTitle(w)).toBe(null)
  })

  it('cleared by its owner and raised again, it gets a fresh time', async () => {
    vi.setSystemTime(0)
    const { w, toast } = owner()
    toast().show('a')
    await nextTick()
    await at(1000)
    toast().hide()
    await nextTick()
    expect(shownTitle(w)).toBe(null)
    await at(1200)
    toast().show('b')
    await nextTick()
    await at(3399)
    expect(shownTitle(w)).toBe('b')
    await at(3400)
    expect(shownTitle(w)).toBe(null)
  })

  it.each([
    ['success', 'toast-success', 'M2 6.2l3 3 5-6'],
    ['error', 'toast-error', 'M6 2v5M6 9.5v.5'],
    ['warning', 'toast-error', 'M6 2v5M6 9.5v.5'],
  ])('type %s has the %s look', (type, cls, path) => {
    const w = mount(SuccessToast, { props: { modelValue: true, title: 't', type }, global: { stubs: { transition: false } } })
    expect(w.find('.toast').classes()).toContain(cls)
    expect(w.find('path').attributes('d')).toBe(path)
  })

  it('shows the body only when there is one, each line break starting a line', () => {
    const opts = (body) => ({ props: { modelValue: true, title: '', body }, global: { stubs: { transition: false } } })
    expect(mount(SuccessToast, opts('')).find('.toast-body').exists()).toBe(false)
    const body = mount(SuccessToast, opts('第一行\n第二行')).find('.toast-body')
    expect(body.text()).toBe('第一行\n第二行')
    expect(body.classes()).toContain('whitespace-pre-line')
  })

  it('shows the names in its texts isolated, with their bidi controls made visible', () => {
    const w = mount(SuccessToast, {
      props: { modelValue: true, title: '已归档 1 个文件', body: '收件\u202Efdp.exe' },
      global: { stubs: { transition: false } },
    })
    expect(w.find('.toast-body bdi').text()).toBe('收件\uFFFDfdp.exe')
    expect(w.find('.toast-title bdi').text()).toBe('已归档 1 个文件')
  })
})
