import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { MAX_ANSWER_BYTES, MAX_BODY_CHARS, MAX_TITLE_CHARS, actionUrl, bareAddress, counts, cut, fetchNotice, markRead, readKey, readKeys } from './notice.js'
import NoticePopup from './NoticePopup.vue'
import SharePopup from './SharePopup.vue'
import { installFakeNative, settle } from '../../ui/testing/fakeNative.js'

const NOTICE = { id: 7, title: '新功能', body: '第一行\n第二行', cta_label: '去看看', cta_url: 'https://example.org/n/7' }

beforeEach(() => localStorage.clear())

describe('notice rules', () => {
  it.each([
    [NOTICE, true],
    [{ id: 'a', title: 't', body: 'b' }, true],
    [{ id: 0, title: 't', body: 'b' }, true],
    [{ id: '', title: 't', body: 'b' }, false],
    [{ title: 't', body: 'b' }, false],
    [{ id: 1, title: '', body: 'b' }, false],
    [{ id: 1, title: 't' }, false],
    [{ id: 1, title: 't', body: { html: '<b>' } }, false],
    [null, false],
    ['notice', false],
  ])('%j counts: %s', (notice, expected) => {
    expect(counts(notice)).toBe(expected)
  })

  it('keys a notice by all its wording and its action', () => {
    expect(readKey(NOTICE)).toBe('7新功能第一行\n第二行去看看https://example.org/n/7')
    expect(readKey({ id: 7, title: 't', body: 'b' })).toBe('7tb')
  })

  it.each([
    ['https://example.org/a', 'https://example.org/a'],
    ['http://127.0.0.1:8080/x', 'http://127.0.0.1:8080/x'],
    ['HTTPS://EXAMPLE.ORG', 'HTTPS://EXAMPLE.ORG'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['mailto:a@example.org', null],
    [' https://example.org', null],
    ['//example.org', null],
    [undefined, null],
    [42, null],
  ])('the action of cta_url %j opens %j', (url, expected) => {
    expect(actionUrl({ ...NOTICE, cta_url: url })).toBe(expected)
  })

  it.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['"key"', []],
    ['12', []],
    ['["a","b"]', ['a', 'b']],
  ])('stored read keys %j read as %j', (stored, keys) => {
    if (stored !== null) localStorage.setItem('notice_read_ids', stored)
    expect(readKeys(localStorage)).toEqual(keys)
  })

  it('marks a key read once, keeping the 50 most recent', () => {
    localStorage.setItem('notice_read_ids', '{"not":"a list"}')
    markRead(localStorage, 'k0')
    expect(JSON.parse(localStorage.getItem('notice_read_ids'))).toEqual(['k0'])
    for (let i = 1; i < 50; i++) markRead(localStorage, `k${i}`)
    markRead(localStorage, 'k0')
    expect(readKeys(localStorage)).toHaveLength(50)
    expect(readKeys(localStorage)[0]).toBe('k0')
    markRead(localStorage, 'k50')
    const keys = readKeys(localStorage)
    expect(keys).toHaveLength(50)
    expect(keys[0]).toBe('k1')
    expect(keys.at(-1)).toBe('k50')
  })

  it.each([
    ['https://svc.example.org', 'svc.example.org'],
    ['http://127.0.0.1:8080', '127.0.0.1:8080'],
    ['', ''],
  ])('the address %j is shown as %j', (url, shown) => {
    expect(bareAddress(url)).toBe(shown)
  })
})

describe('the notice fetch', () => {
  let warn
  let log
  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    log = vi.spyOn(console, 'log').mockImplementation(() => {})
  })
  afterEach(() => vi.restoreAllMocks())

  const answering = (status, body) => async () => new Response(body, { status })

  it('asks the notice endpoint and shows the notice of a good answer', async () => {
    const show = vi.fn()
    const fetchImpl = vi.fn(answering(200, JSON.stringify({ ok: true, notice: NOTICE, other: 1 })))
    await fetchNotice('http://127.0.0.1:9', show, fetchImpl)
    expect(fetchImpl).toHaveBeenCalledWith('http://127.0.0.1:9/api/v1/notice')
    expect(show).toHaveBeenCalledWith(NOTICE)
  })

  it.each([
    ['ok false', answering(200, '{"ok":false,"notice":{"id":1}}'), 'log', '[Notice] 服务端无公告或格式不符'],
    ['no notice', answering(200, '{"ok":true}'), 'log', '[Notice] 服务端无公告或格式不符'],
    ['a 404', answering(404, 'missing'), 'warn', '[Notice] HTTP 404 from http://s/api/v1/notice'],
    ['a body that is not JSON', answering(200, '<html>'), 'warn', '[Notice] fetch 失败:'],
    ['a failed request', async () => Promise.reject(new TypeError('Load failed')), 'warn', '[Notice] fetch 失败:'],
  ])('after %s shows nothing and leaves a console line', async (_, fetchImpl, level, line) => {
    const show = vi.fn()
    await fetchNotice('http://s', show, fetchImpl)
    expect(show).not.toHaveBeenCalled()
    expect((level === 'log' ? log : warn).mock.calls[0][0]).toBe(line)
  })

  // A good answer padded past 1 MiB, sent in 64 KiB pieces; `pulled` counts the pieces read.
  function padded(size, declare) {
    const text = JSON.stringify({ ok: true, notice: { ...NOTICE, body: 'x'.repeat(size) } })
    const bytes = new TextEncoder().encode(text)
    const state = { pulled: 0, total: Math.ceil(bytes.length / 65536) }
    const stream = new ReadableStream({
      pull(controller) {
        const at = state.pulled++ * 65536
        if (at >= bytes.length) controller.close()
        else controller.enqueue(bytes.slice(at, at + 65536))
      },
    })
    const headers = declare ? { 'content-length': String(bytes.length) } : {}
    return { state, fetchImpl: async () => new Response(stream, { status: 200, headers }) }
  }

  it.each([
    ['a declared length', true],
    ['no declared length', false],
  ])('refuses an answer over 1 MiB with %s as a failed fetch, without reading it all', async (_, declare) => {
    const show = vi.fn()
    const { state, fetchImpl } = padded(MAX_ANSWER_BYTES, declare)
    await fetchNotice('http://s', show, fetchImpl)
    expect(show).not.toHaveBeenCalled()
    expect(warn.mock.calls[0][0]).toBe('[Notice] fetch 失败:')
    expect(state.pulled).toBeLessThan(declare ? 2 : 19)
  })

  it('takes an answer just under 1 MiB', async () => {
    const show = vi.fn()
    const { fetchImpl } = padded(MAX_ANSWER_BYTES - 1000, false)
    await fetchNotice('http://s', show, fetchImpl)
    expect(show.mock.calls[0][0].body.length).toBe(MAX_ANSWER_BYTES - 1000)
  })
})

describe('cut', () => {
  it.each([
    ['short', 'abc', 5, 'abc'],
    ['exactly the limit', 'abcde', 5, 'abcde'],
    ['over', 'abcdef', 5, 'abcde…'],
    ['not inside a surrogate pair', 'abcd📁x', 5, 'abcd…'],
    ['a pair before the cut', 'abc📁x', 5, 'abc📁…'],
  ])('%s', (_, text, max, shown) => {
    expect(cut(text, max)).toBe(shown)
  })
})

describe('the notice prompt', () => {
  let native
  let wrapper
  beforeEach(async () => {
    native = installFakeNative({ open_url: () => null })
    wrapper = mount(NoticePopup, { attachTo: document.body })
  })
  afterEach(() => wrapper.unmount())

  const show = async (n) => {
    wrapper.vm.show(n)
    await flushPromises()
  }
  const shown = () => wrapper.find('.nt-card').exists()
  const press = async (selector) => {
    await wrapper.find(selector).trigger('click')
    await flushPromises()
    await settle()
  }

  it('shows the notice as text, and once read not again until its wording changes', async () => {
    await show({ ...NOTICE, title: '<img src=x onerror=alert(1)>' })
    expect(wrapper.find('.nt-title').text()).toBe('<img src=x onerror=alert(1)>')
    expect(wrapper.find('.nt-title img').exists()).toBe(false)
    expect(wrapper.find('.nt-body').element.textContent).toBe('第一行\n第二行')
    await press('.nt-ok')
    expect(shown()).toBe(false)

    await show({ ...NOTICE, title: '<img src=x onerror=alert(1)>' })
    expect(shown()).toBe(false)
    await show({ ...NOTICE, title: '<img src=x onerror=alert(1)>', body: '改过的正文' })
    expect(shown()).toBe(true)
  })

  it.each([
    ['a label and a web address', NOTICE, '去看看'],
    ['no label', { ...NOTICE, cta_label: undefined }, '查看详情'],
    ['a label that is a number', { ...NOTICE, cta_label: 42 }, '查看详情'],
    ['a label that is an object', { ...NOTICE, cta_label: { text: 'x' } }, '查看详情'],
    ['an empty label', { ...NOTICE, cta_label: '' }, '查看详情'],
    ['no address', { ...NOTICE, cta_url: undefined }, null],
    ['an address that is not a web address', { ...NOTICE, cta_url: 'javascript:alert(1)' }, null],
  ])('with %s offers the action %j', async (_, n, label) => {
    await show(n)
    expect(wrapper.find('.nt-ok').text()).toBe('知道了')
    expect(wrapper.find('.nt-cta').exists() ? wrapper.find('.nt-cta').text() : null).toBe(label)
  })

  it('shows at most a few thousand characters of a long body and a long title, cut with "…"', async () => {
    const body = '长'.repeat(MAX_BODY_CHARS + 5000)
    const title = 'T'.repeat(MAX_TITLE_CHARS + 1)
    await show({ ...NOTICE, title, body })
    expect(wrapper.find('.nt-body').element.textContent).toBe('长'.repeat(MAX_BODY_CHARS) + '…')
    expect(wrapper.find('.nt-title').element.textContent).toBe('T'.repeat(MAX_TITLE_CHARS) + '…')
    // The read key is the notice's own, not what is shown of it.
    await press('.nt-ok')
    expect(readKeys(localStorage)).toEqual([readKey({ ...NOTICE, title, body })])
  })

  it('opens the action and is read afterwards, also when the opening fails', async () => {
    native.on('open_url', () => Promise.reject('打开链接失败: no handler'))
    await show(NOTICE)
    await press('.nt-cta')
    expect(native.calls('open_url')).toEqual([{ url: 'https://example.org/n/7' }])
    expect(shown()).toBe(false)
    expect(readKeys(localStorage)).toEqual([readKey(NOTICE)])
  })

  it('is put away by its cross and by a click beside its card', async () => {
    await show(NOTICE)
    await press('.nt-close')
    expect(shown()).toBe(false)
    const other = { ...NOTICE, id: 8 }
    await show(other)
    await press('.nt-card')
    expect(shown()).toBe(true)
    await press('.nt-wrap')
    expect(shown()).toBe(false)
    expect(readKeys(localStorage)).toEqual([readKey(NOTICE), readKey(other)])
  })

  it('does not record a notice that does not count', async () => {
    await show({ id: 1, title: 't' })
    expect(shown()).toBe(false)
    expect(localStorage.getItem('notice_read_ids')).toBe(null)
  })
})

describe('the share prompt', () => {
  let wrapper
  let clipboard
  beforeEach(() => {
    installFakeNative({}, { serviceBaseUrl: 'https://svc.example.org' })
    clipboard = { writeText: vi.fn(async () => {}) }
    Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true })
    vi.useFakeTimers()
    wrapper = mount(SharePopup, { attachTo: document.body })
  })
  afterEach(() => {
    wrapper.unmount()
    vi.useRealTimers()
  })

  const card = () => document.querySelector('.sp-card')
  const check = async (total) => {
    wrapper.vm.checkMilestone(total)
    await flushPromises()
  }

  it.each([
    [99, null],
    [100, '50'],
    [101, '51'],
    [240, '120'],
  ])('at a total of %d shows %j minutes saved', async (total, minutes) => {
    await check(total)
    expect(card()?.querySelector('.sp-minutes').textContent ?? null).toBe(minutes)
    if (minutes) expect(card().querySelector('.sp-title').textContent).toBe('你已经归档了 100 个文件！')
  })

  it('copies the full address, shows so for a moment, and stays open', async () => {
    await check(100)
    expect(card().querySelector('.sp-address').textContent).toBe('svc.example.org')
    card().querySelector('.sp-copy').click()
    await flushPromises()
    expect(clipboard.writeText).toHaveBeenCalledWith('https://svc.example.org')
    expect(card().querySelector('.sp-copy').textContent).toBe('已复制 ✓')
    vi.advanceTimersByTime(1500)
    await flushPromises()
    expect(card().querySelector('.sp-copy').textContent).toBe('复制链接')

    clipboard.writeText.mockRejectedValueOnce(new Error('denied'))
    card().querySelector('.sp-copy').click()
    await flushPromises()
    expect(card().querySelector('.sp-copy').textContent).toBe('复制链接')
    expect(card()).not.toBe(null)
  })

  it('once put away never opens again', async () => {
    vi.setSystemTime(1765000000000)
    await check(150)
    card().querySelector('.sp-skip').click()
    await flushPromises()
    expect(card()).toBe(null)
    expect(localStorage.getItem('hx_share_milestone_shown')).toBe('1765000000000')
    await check(300)
    expect(card()).toBe(null)
  })

  it('is put away by a click beside its card', async () => {
    await check(100)
    document.querySelector('.sp-wrap').dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await flushPromises()
    expect(card()).toBe(null)
    expect(localStorage.getItem('hx_share_milestone_shown')).not.toBe(null)
  })
})
