import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { base64Of, buildHelp, emit, inFreshFrame, invoke, listen, receive, resetBridgeForTests, serviceBaseUrl, startBridge } from './core.js'
import { errorText } from './errors.js'
import { getCurrentWindow, installDragRegions, onDragDropEvent } from './window.js'

// The native side, played by the test: what the page posted, and answers sent back in order.
let posted
function answer(id, ok, value) {
  receive(JSON.stringify({ kind: 'answer', id, ok, value }))
}
function event(name, payload) {
  receive(JSON.stringify({ kind: 'event', event: name, payload }))
}
// Answers every framework request at once, as the native side would for these.
function autoAnswerFramework() {
  window.webkit.messageHandlers.harbix.postMessage = (m) => {
    posted.push(m)
    if (m.kind === 'invoke' && m.cmd.includes('.')) queueMicrotask(() => answer(m.id, true, null))
  }
}

beforeEach(() => {
  posted = []
  resetBridgeForTests()
  window.webkit = { messageHandlers: { harbix: { postMessage: (m) => posted.push(m) } } }
})

describe('invoke', () => {
  it('posts the command with its arguments as JSON text and resolves with the answer', async () => {
    const args = { text: '中文 😀 "q" \u2028 end', n: 1.5 }
    const p = invoke('echo', args)
    expect(posted).toEqual([{ kind: 'invoke', id: 1, cmd: 'echo', args: JSON.stringify(args) }])
    answer(1, true, { text: args.text })
    await expect(p).resolves.toEqual({ text: args.text })
  })

  it('rejects with the plain error text', async () => {
    const p = invoke('open_url', { url: 'file:///etc' })
    answer(1, false, '打开链接失败: the scheme `file` is not opened')
    await expect(p).rejects.toBe('打开链接失败: the scheme `file` is not opened')
  })

  it('sends bytes as Base64 text and an absent argument object as {}', () => {
    invoke('raw', new Uint8Array([1, 2, 3]))
    invoke('none')
    invoke('buffer', new Uint8Array([0, 255]).buffer)
    expect(posted[0].bytes).toBe('AQID')
    expect(posted[0].args).toBeUndefined()
    expect(posted[1].args).toBe('{}')
    expect(posted[2].bytes).toBe('AP8=')
  })

  it('gives the same Base64 with and without the typed arrays\' own encoder', () => {
    const bytes = Uint8Array.from({ length: 100_000 }, (_, i) => (i * 7) % 256)
    const own = base64Of(bytes)
    const plain = Object.assign(new Uint8Array(bytes), { toBase64: undefined })
    expect(base64Of(plain)).toBe(own)
    expect(own).toBe(Buffer.from(bytes).toString('base64'))
  })

  it('matches answers to requests by id, whatever order they come in', async () => {
    const a = invoke('a')
    const b = invoke('b')
    answer(2, true, 'B')
    answer(1, true, 'A')
    await expect(Promise.all([a, b])).resolves.toEqual(['A', 'B'])
  })

  it('rejects at once when there is no native side', async () => {
    delete window.webkit
    await expect(invoke('x')).rejects.toBe('the native bridge is not available')
  })
})

describe('events', () => {
  it('delivers events to every listener of the name until it stops listening', async () => {
    autoAnswerFramework()
    const seen = []
    const stop = await listen('theme-changed', (e) => seen.push(['a', e.payload]))
    await listen('theme-changed', (e) => seen.push(['b', e.payload]))
    await listen('other', () => seen.push(['other']))
    event('theme-changed', { id: 1 })
    stop()
    event('theme-changed', { id: 2 })
    expect(seen).toEqual([
      ['a', { id: 1 }],
      ['b', { id: 1 }],
      ['b', { id: 2 }],
    ])
  })

  it('emit goes through the framework operation', () => {
    emit('settings:scroll-to-watch')
    expect(posted[0]).toMatchObject({ cmd: 'event.emit' })
    expect(JSON.parse(posted[0].args)).toEqual({ event: 'settings:scroll-to-watch', payload: null })
  })

  it('file drops arrive with their kind and paths', async () => {
    autoAnswerFramework()
    const seen = []
    await onDragDropEvent((e) => seen.push(e.payload))
    event('file-drop:over', { paths: ['/a'], position: { x: 1, y: 2 } })
    event('file-drop:leave', null)
    event('file-drop:drop', { paths: ['/a', '/b'], position: { x: 3, y: 4 } })
    expect(seen).toEqual([
      { type: 'over', paths: ['/a'], position: { x: 1, y: 2 } },
      { type: 'leave' },
      { type: 'drop', paths: ['/a', '/b'], position: { x: 3, y: 4 } },
    ])
  })
})

describe('errorText', () => {
  it.each([
    ['监听目录不存在: /x', '监听目录不存在: /x'],
    [new Error('boom'), 'boom'],
    [{ message: 'from an object' }, 'from an object'],
    [{ code: 1 }, '[object Object]'],
    [null, 'null'],
    [undefined, 'undefined'],
  ])('%j reads %j', (failure, text) => expect(errorText(failure)).toBe(text))
})

describe('start', () => {
  it('installs the receiver and says it is ready', () => {
    startBridge()
    expect(typeof window.__harbix_receive).toBe('function')
    expect(posted[0]).toEqual({ kind: 'ready' })
  })
})

describe('window', () => {
  it('knows its label, the service address and the build\'s help contacts from the native side', () => {
    window.__HARBIX__ = { label: 'settings', serviceBaseUrl: 'http://127.0.0.1:8080', helpQq: '123', helpEmail: 'a@b.c' }
    expect(getCurrentWindow().label).toBe('settings')
    expect(serviceBaseUrl()).toBe('http://127.0.0.1:8080')
    expect(buildHelp()).toEqual({ qq: '123', email: 'a@b.c' })
    delete window.__HARBIX__
    expect(buildHelp()).toEqual({ qq: '', email: '' })
  })

  it('only a press on an element that itself carries the drag attribute moves the window', () => {
    document.body.innerHTML = `
      <div id="bar" data-harbix-drag-region><span id="title">t</span><button id="b">x</button>
        <div id="group"><button id="close"><svg><path id="glyph"/></svg></button></div>
        <span id="handle" data-harbix-drag-region>h</span></div>
      <button id="draggy-button" data-harbix-drag-region>b</button><div id="free"></div>`
    installDragRegions(document)
    const press = (id, init = {}) =>
      document.getElementById(id).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1, ...init }))
    for (const id of ['title', 'b', 'group', 'close', 'glyph', 'draggy-button', 'free']) press(id)
    expect(posted).toEqual([])
    press('bar')
    press('handle')
    press('bar', { button: 2 })
    press('bar', { detail: 2 })
    expect(posted.map((m) => m.cmd)).toEqual(['window.start_dragging', 'window.start_dragging'])
  })
})

describe('listen', () => {
  it('hears an event that arrives before the native side confirms the listener', async () => {
    const seen = []
    const pending = listen('theme-changed', (e) => seen.push(e.payload))
    event('theme-changed', 'early')
    answer(posted[0].id, true, null)
    await pending
    expect(seen).toEqual(['early'])
  })

  it('drops the handler again when listening is refused', async () => {
    const seen = []
    const pending = listen('x', (e) => seen.push(e.payload))
    answer(posted[0].id, false, 'Command event.listen not allowed by ACL')
    await expect(pending).rejects.toBe('Command event.listen not allowed by ACL')
    event('x', 1)
    expect(seen).toEqual([])
    expect(posted.map((m) => m.cmd)).toEqual(['event.listen'])
  })

  it('tells the native side once the last handler of an event has stopped, and listening again is told again', async () => {
    autoAnswerFramework()
    const told = () => posted.map((m) => [m.cmd, JSON.parse(m.args).event])
    const stopA = await listen('zones-updated', () => {})
    const stopB = await listen('zones-updated', () => {})
    const stopOther = await listen('other', () => {})
    stopA()
    stopA()
    expect(told()).toEqual([['event.listen', 'zones-updated'], ['event.listen', 'zones-updated'], ['event.listen', 'other']])
    stopB()
    stopB()
    const seen = []
    await listen('zones-updated', (e) => seen.push(e.payload))
    stopOther()
    event('zones-updated', 7)
    expect(told().slice(3)).toEqual([['event.unlisten', 'zones-updated'], ['event.listen', 'zones-updated'], ['event.unlisten', 'other']])
    expect(seen).toEqual([7])
  })

  it('takes events that come as one array, in their order, beside answers', async () => {
    const seen = []
    const pending = listen('file-classified', (e) => seen.push(['a', e.payload]))
    listen('other', (e) => seen.push(['o', e.payload]))
    receive(
      JSON.stringify([
        { kind: 'event', event: 'file-classified', payload: 1 },
        { kind: 'event', event: 'other', payload: 2 },
        { kind: 'event', event: 'file-classified', payload: 3 },
      ]),
    )
    answer(posted[0].id, true, null)
    await pending
    receive('[]')
    await vi.waitFor(() => expect(seen).toHaveLength(3))
    expect(seen).toEqual([['a', 1], ['o', 2], ['a', 3]])
  })

  it('takes the events of an array one a task, and an answer that came after them behind them', async () => {
    // What a view does on an event (a re-render, an observer) runs before the next event comes.
    const seen = []
    listen('progress', (e) => {
      seen.push(e.payload)
      queueMicrotask(() => seen.push(`drawn ${e.payload}`))
    })
    const asked = invoke('check', {}).then((v) => seen.push(`answer ${v}`))
    const id = posted.find((m) => m.cmd === 'check').id
    receive(JSON.stringify([1, 2, 3].map((payload) => ({ kind: 'event', event: 'progress', payload }))))
    answer(id, true, 'done')
    // The first at once, as a single message would be; the rest each in a task of its own.
    expect(seen).toEqual([1])
    await asked
    expect(seen).toEqual([1, 'drawn 1', 2, 'drawn 2', 3, 'drawn 3', 'answer done'])
  })
})

describe('inFreshFrame', () => {
  const withMotion = (endless) => {
    window.__HARBIX__ = { label: 'main', serviceBaseUrl: '', endlessAnimations: endless }
  }
  afterEach(() => {
    delete window.__HARBIX__
    vi.useRealTimers()
  })

  it('changes at once where the window paints endless animations', () => {
    withMotion(true)
    const change = vi.fn()
    inFreshFrame(change)
    expect([change.mock.calls.length, posted]).toEqual([1, []])
  })

  it('asks for a fresh frame and changes when the new size arrives, once', () => {
    withMotion(false)
    vi.useFakeTimers()
    const change = vi.fn()
    inFreshFrame(change)
    expect([change.mock.calls.length, posted]).toEqual([0, [{ kind: 'fresh-frame' }]])
    window.dispatchEvent(new Event('resize'))
    expect(change).toHaveBeenCalledTimes(1)
    window.dispatchEvent(new Event('resize'))
    vi.advanceTimersByTime(1000)
    expect(change).toHaveBeenCalledTimes(1)
  })

  it('changes after its limit when no new size comes', () => {
    withMotion(false)
    vi.useFakeTimers()
    const change = vi.fn()
    inFreshFrame(change, 150)
    vi.advanceTimersByTime(149)
    expect(change).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(change).toHaveBeenCalledTimes(1)
  })
})
