// The fake native side holds the page to the command table, with the dispatcher's own texts.
import { afterEach, describe, expect, it } from 'vitest'
import { invoke } from '../../bridge/core.js'
import { installFakeNative } from './fakeNative.js'

let native

afterEach(() => {
  // These tests send refused requests on purpose; the fake's own check after each test would
  // fail them otherwise.
  native.refused.length = 0
})

describe('the fake native side', () => {
  it.each([
    ['get_zone', {}, 'Command get_zone not found'],
    ['Get_Zones', {}, 'Command Get_Zones not found'],
    ['toggle_watch_task', { taskId: 'a' }, 'invalid args `enabled` for command `toggle_watch_task`: command toggle_watch_task missing required key enabled'],
    ['toggle_watch_task', { taskid: 'a', enabled: true }, 'invalid args `taskId` for command `toggle_watch_task`: command toggle_watch_task missing required key taskId'],
    ['open_url', { url: 'https://x.test', target: '_blank' }, 'invalid args `target` for command `open_url`: command open_url takes no key target'],
    ['open_url', new Uint8Array([1]), 'invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call used a bytes payload'],
    ['window.maximize', {}, 'Command window.maximize not allowed by ACL'],
  ])('refuses %s %j before any handler runs', async (cmd, args, text) => {
    const ran = []
    native = installFakeNative({ open_url: () => ran.push('open_url'), toggle_watch_task: () => ran.push('toggle') })
    await expect(invoke(cmd, args)).rejects.toBe(text)
    expect(ran).toEqual([])
    expect(native.refused).toHaveLength(1)
    expect(native.refused[0]).toContain(text)
  })

  it('answers what the table allows: optional keys left out, null for a required one, a handler or none', async () => {
    native = installFakeNative({ pick_folder_zh: ({ title }) => `/${title}`, get_archive_history: () => [] })
    await expect(invoke('pick_folder_zh', { title: 't' })).resolves.toBe('/t')
    await expect(invoke('get_archive_history')).resolves.toEqual([])
    await expect(invoke('window.hide')).resolves.toBeNull()
    await expect(invoke('get_zones')).rejects.toBe('no answer for get_zones in this test')
    expect(native.refused).toEqual([])
  })

  it('takes handlers only for what the native side serves', () => {
    native = installFakeNative({})
    expect(() => installFakeNative({ get_zone: () => [] })).toThrow('the fake native side cannot answer "get_zone": Command get_zone not found')
    expect(() => native.on('window.maximize', () => null)).toThrow('Command window.maximize not allowed by ACL')
  })
})
