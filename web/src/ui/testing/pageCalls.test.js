// @vitest-environment node
// The page's requests against the command table the build wrote: every command it invokes
// exists and gets the keys it reads, and every event it listens for is emitted by someone.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { WEB_DIR, loadCommandSurface } from './commandTable.js'
import { checkCalls, createReader } from './pageCalls.js'

// The page's sources: scripts and components, without tests and test helpers.
function pageSources(dir) {
  const out = []
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) {
      if (path !== join(WEB_DIR, 'src', 'ui', 'testing')) out.push(...pageSources(path))
    } else if (/\.(js|vue)$/.test(entry.name) && !entry.name.endsWith('.test.js')) out.push(path)
  }
  return out
}

function readAll(webDir, files) {
  const read = createReader(webDir)
  return files.flatMap((file) => read(file, readFileSync(file, 'utf8')))
}

describe('the page and the command table', () => {
  const surface = loadCommandSurface()
  const calls = readAll(WEB_DIR, pageSources(join(WEB_DIR, 'src')))

  it('agree on every command, argument key and event', () => {
    expect(checkCalls(calls, surface)).toEqual([])
  })

  it('every command of the table is called by some page, and the walk sees the templates', () => {
    const invoked = new Set(calls.filter((c) => c.kind === 'invoke').map((c) => c.name))
    expect([...surface.commands.keys()].filter((name) => !invoked.has(name))).toEqual([])
    // A call made in a template's handler, not in a script.
    expect(calls.some((c) => c.name === 'show_theme_window' && c.file === join('src', 'views', 'settings', 'SettingsPanel.vue'))).toBe(true)
  })
})

describe('the checks', () => {
  const root = mkdtempSync(join(tmpdir(), 'harbix-page-calls-'))
  afterAll(() => rmSync(root, { recursive: true, force: true }))
  const write = (name, text) => {
    const path = join(root, name)
    mkdirSync(dirname(path), { recursive: true })
    writeFileSync(path, text)
    return path
  }
  write('src/bridge/index.js', 'export {}\n')
  write('src/views/options.js', "export const PICK = { title: 't', buttonLabel: 'b' }\nexport const LOOSE = { title: 't' }\nLOOSE.titel = 'x'\n")
  const check = (...files) => checkCalls(readAll(root, files), loadCommandSurface())

  it('name the file and line of each wrong call in a script', () => {
    const file = write(
      'src/views/calls.js',
      [
        "import { invoke, listen, emit as send } from '../bridge/index.js'",
        "import { LOOSE, PICK } from './options.js'",
        "invoke('get_zone')",
        "invoke('open_url', { url: 'u', target: 1 })",
        "invoke('toggle_watch_task', { taskId: 'a' })",
        "listen('zone-updated', () => {})",
        "invoke('window.maximise')",
        'const name = String(1)',
        'invoke(name)',
        "invoke('move_files', make())",
        "const args = { files: [], target: 't' }",
        "if (name) args.strategyy = 'skip'",
        "invoke('move_files', args)",
        "invoke('pick_folder_zh', LOOSE)",
        // Right: a page's own event, a constant of a neighbour, a key set later, an optional key left out.
        "send('page:event')",
        "listen('page:event', () => {})",
        "invoke('pick_folder_zh', PICK)",
        "const more = { files: [], target: 't' }",
        "more.classify = 'flat'",
        "invoke('move_files', more)",
        "invoke('get_archive_history')",
        'function make() {}',
      ].join('\n'),
    )
    expect(check(file)).toEqual([
      'src/views/calls.js:3: unknown command "get_zone"',
      'src/views/calls.js:4: "open_url" takes no key "target"',
      'src/views/calls.js:5: "toggle_watch_task" is missing its required key "enabled"',
      'src/views/calls.js:6: listens for "zone-updated", which no command, native part or page emits',
      'src/views/calls.js:7: "window.maximise" is not a granted framework operation',
      'src/views/calls.js:9: the name given to invoke is not a text in the source',
      'src/views/calls.js:10: the arguments of "move_files" cannot be read from the source',
      'src/views/calls.js:13: "move_files" takes no key "strategyy"',
      'src/views/calls.js:14: the arguments of "pick_folder_zh" cannot be read from the source',
    ])
  })

  it('read templates and scripts of a component, and only the bridge functions', () => {
    const file = write(
      'src/views/Panel.vue',
      [
        '<script setup>',
        "import { invoke } from '../bridge/index.js'",
        "const emit = defineEmits(['dismiss'])",
        "function listen(name) { return name }",
        "listen('not-an-event')",
        "invoke('get_settings', { verbose: true })",
        '</script>',
        '',
        '<template>',
        '  <div>',
        `    <button @click="emit('dismiss')">x</button>`,
        `    <button @click="invoke('show_theme_windows').catch(() => {})">y</button>`,
        `    <span :title="invoke('get_data_dir', { path: 1 }) && ''">{{ invoke('get_zones') }}</span>`,
        '  </div>',
        '</template>',
      ].join('\n'),
    )
    expect(check(file)).toEqual([
      'src/views/Panel.vue:6: "get_settings" takes no key "verbose"',
      'src/views/Panel.vue:12: unknown command "show_theme_windows"',
      'src/views/Panel.vue:13: "get_data_dir" takes no key "path"',
    ])
  })
})
