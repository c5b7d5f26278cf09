import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { shownName } from './names.js'
import WatchStrip from '../views/main/WatchStrip.vue'

describe('shownName', () => {
  it.each([
    ['a plain name', 'report.pdf', 'report.pdf'],
    ['an override that reverses the extension', 'invoice\u202Efdp.exe', 'invoice\uFFFDfdp.exe'],
    ['every embedding and override', 'a\u202Ab\u202Bc\u202Cd\u202De\u202Ef', 'a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf'],
    ['every isolate', '\u2066a\u2067b\u2068c\u2069', '\uFFFDa\uFFFDb\uFFFDc\uFFFD'],
    ['right-to-left letters and marks, which are text', 'ملف\u200F.txt', 'ملف\u200F.txt'],
    ['Chinese and emoji', '收件/报告📁.docx', '收件/报告📁.docx'],
    ['nothing', undefined, ''],
  ])('%s', (_, name, shown) => {
    expect(shownName(name)).toBe(shown)
  })
})

describe('the watch strip', () => {
  it('shows the target folder isolated, its bidi controls made visible, the tooltip with the real name', () => {
    const task = { id: 't', watch_path: '/in/\u202Ewen', target_root: '/out/invoice\u202Efdp.exe', enabled: true }
    const w = mount(WatchStrip, { props: { tasks: [task] } })
    const name = w.find('.strip-task bdi')
    expect(name.text()).toBe('invoice\uFFFDfdp.exe')
    expect(w.find('.strip-task').attributes('title')).toContain('「invoice\u202Efdp.exe」')
  })
})
