// Times a drop of FILES small files onto a zone of the real panel, from the drop event reaching
// the page to the success toast on screen, against `move_files` of the same files through the
// command runner (harbix-invoke, timed from the request to the answer). Prints both and their ratio.
//
//   drop_bench.mjs [--files N] [--runs N]
import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import readline from 'node:readline'
import { App, dragSourceBinary, exitCode, mainWindow, waitFor, work, xdotool } from '../../tests/e2e/harness.js'

const argv = process.argv.slice(2)
const option = (name, fallback) => {
  const at = argv.indexOf(name)
  return at >= 0 ? Number(argv[at + 1]) : fallback
}
const FILES = option('--files', 1000)
const RUNS = option('--runs', 5)
const invokeBinary = process.env.HARBIX_BENCH_INVOKE

function dataEnv(home) {
  return { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CONFIG_HOME: path.join(home, '.config') }
}

function makeFiles(dir) {
  fs.rmSync(dir, { recursive: true, force: true })
  fs.mkdirSync(dir, { recursive: true })
  const files = []
  for (let i = 0; i < FILES; i++) {
    const f = path.join(dir, `file-${String(i).padStart(4, '0')}.txt`)
    fs.writeFileSync(f, `small file ${i}\n`)
    files.push(f)
  }
  // Written back, on both sides alike: neither filing meets its files still dirty.
  spawnSync('sync')
  return files
}

function runInvoke(home, requests) {
  const input = requests.map(([cmd, args]) => JSON.stringify({ cmd, args })).join('\n') + '\n'
  const started = process.hrtime.bigint()
  const r = spawnSync(invokeBinary, [], { input, env: dataEnv(home), encoding: 'utf8', maxBuffer: 1 << 28 })
  const ms = Number(process.hrtime.bigint() - started) / 1e6
  if (r.status !== 0) throw new Error(`harbix-invoke failed: ${r.stderr}`)
  return { ms, out: r.stdout }
}

// move_files alone: from writing its request to the runner, already started and answering, to
// its answer coming back. (The runner's start, which scatters by tens of milliseconds on a busy
// machine, is left out of the figure rather than subtracted from it.)
async function runnerMs(run) {
  const home = path.join(work, `runner-${run}`)
  const files = makeFiles(path.join(work, `runner-in-${run}`))
  const runner = spawn(invokeBinary, [], { env: dataEnv(home), stdio: ['pipe', 'pipe', 'inherit'] })
  const exited = new Promise((resolve) => runner.on('exit', resolve))
  const answers = []
  readline.createInterface({ input: runner.stdout }).on('line', (l) => {
    if (l.startsWith('{"ok"')) answers.push({ at: process.hrtime.bigint(), answer: JSON.parse(l) })
  })
  const ask = async (cmd, args) => {
    const seen = answers.length
    const asked = process.hrtime.bigint()
    runner.stdin.write(JSON.stringify({ cmd, args }) + '\n')
    await waitFor(`the runner's answer to ${cmd}`, () => answers.length > seen, 120000)
    const { at, answer } = answers[seen]
    return { ms: Number(at - asked) / 1e6, answer }
  }
  await ask('get_data_dir', {})
  const { ms, answer } = await ask('move_files', { files, target: path.join(work, `runner-out-${run}`), classify: 'flat' })
  runner.stdin.end()
  if ((await exited) !== 0) throw new Error('harbix-invoke failed')
  if (!answer.ok || answer.value.success.length !== FILES) throw new Error(`runner filed ${answer.value?.success?.length}`)
  return ms
}

async function panelMs(run) {
  const home = path.join(work, `panel-${run}`)
  const target = path.join(work, `panel-out-${run}`)
  runInvoke(home, [
    ['save_zones', { zones: [{ id: 'zone-a', name: '基准', target_path: target, color: 'blue', icon: '📁', conflict_strategy: 'rename', enabled: true, classify_strategy: 'flat' }] }],
  ])
  const files = makeFiles(path.join(work, `panel-in-${run}`))
  const app = new App(home)
  await app.start()
  try {
    const d = await app.in('main')
    await waitFor('the zone row', () => d.executeScript(`return !!document.querySelector('[data-zone-id="zone-a"]')`))
    await app.run(
      'main',
      `window.__bench = {}
       // The drop is stamped when its message reaches the page, before any listener runs (the
       // page's own listener files the drop within its turn): the bridge reads every message
       // from the native side with JSON.parse.
       // The filing's request and its answer are stamped the same way, as the bridge writes and
       // reads them.
       const parse = JSON.parse
       JSON.parse = function (text, reviver) {
         if (typeof text === 'string' && text.length > 100) {
           if (!window.__bench.dropped && text.includes('"file-drop:drop"')) window.__bench.dropped = performance.now()
           else if (window.__bench.asked && !window.__bench.answered && text.includes('"kind":"answer"') && text.includes('"success"')) window.__bench.answered = performance.now()
         }
         return parse.call(this, text, reviver)
       }
       const stringify = JSON.stringify
       JSON.stringify = function (value, ...rest) {
         if (!window.__bench.asked && window.__bench.dropped && Array.isArray(value?.files) && value.files.length === args[0]) window.__bench.asked = performance.now()
         return stringify.call(this, value, ...rest)
       }
       await h.listen('file-drop:drop', () => { window.__bench.dropped ??= performance.now() })
       new MutationObserver(() => {
         const t = document.querySelector('.toast')
         if (t && !window.__bench.toast && t.textContent.includes('已归档 ' + args[0] + ' 个文件')) window.__bench.toast = performance.now()
       }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })
       return true`,
      FILES,
    )
    const rect = await d.executeScript(`const b = document.querySelector('[data-zone-id="zone-a"]').getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]`)
    const w = await mainWindow()
    const to = [Math.round(w.x + rect[0]), Math.round(w.y + rect[1])]

    const source = spawn(dragSourceBinary, files, { stdio: ['ignore', 'pipe', 'inherit'] })
    const lines = []
    readline.createInterface({ input: source.stdout }).on('line', (l) => lines.push(l))
    const ready = await waitFor('the drag source', () => lines.find((l) => l.startsWith('ready')))
    const [, sx, sy, sw, sh] = ready.split(' ').map(Number)
    const from = [sx + Math.floor(sw / 2), sy + Math.floor(sh / 2)]
    const steps = []
    for (let i = 1; i <= 10; i++) steps.push('mousemove', Math.round(from[0] + ((to[0] - from[0]) * i) / 10), Math.round(from[1] + ((to[1] - from[1]) * i) / 10), 'sleep', '0.04')
    xdotool('mousemove', ...from, 'mousedown', '1', 'mousemove', from[0] + 8, from[1] + 8, 'sleep', '0.1', ...steps, 'sleep', '0.3', 'mouseup', '1')
    // The page stamps the drop and the toast itself. Asking it before the filing is done would
    // put the driver's script evaluations on the very threads the drop's path runs on.
    await new Promise((resolve) => setTimeout(resolve, 1000))
    const t = await waitFor('the toast', async () => {
      const b = await d.executeScript('return window.__bench')
      return b.toast ? b : false
    }, 120000)
    source.kill()
    // The same filing asked by the page straight through the bridge: what of the panel's time
    // is the command's own in the running program. Asked once right after the toast, while the
    // page still plays what the drop started, and once with the page at rest.
    const viaBridge = async (name, pause) => {
      const r = await app.run(
        'main',
        `await new Promise((resolve) => setTimeout(resolve, args[2]))
         const t0 = performance.now()
         const r = await h.invoke('move_files', { files: args[0], target: args[1], classify: 'flat' })
         return [performance.now() - t0, r.success.length]`,
        makeFiles(path.join(work, `${name}-in-${run}`)),
        path.join(work, `${name}-out-${run}`),
        pause,
      )
      if (r.value?.[1] !== FILES) throw new Error(`the bridge filed ${JSON.stringify(r)}`)
      return r.value[0]
    }
    const bridge = await viaBridge('bridge', 0)
    const rest = await viaBridge('bridge-rest', 1500)
    return { panel: t.toast - t.dropped, start: t.asked - t.dropped, filing: t.answered - t.asked, shown: t.toast - t.answered, bridge, rest }
  } finally {
    // Ended from the page, the way the user quits: the next run starts on a screen of its own.
    await app.run('main', `const p = await h.process(); p.exit(0); return true`).catch(() => {})
    await waitFor('the exit code', () => exitCode() !== null).catch(() => {})
    await app.quit()
  }
}

const runner = []
const panel = []
const bridge = []
const rest = []
const start = []
const filing = []
const shown = []
const ratios = []
// The runner and the panel take turns, the order swapped every round, so that a load that comes
// or goes meets both alike; both run on the cores this script may use.
for (let run = 0; run < RUNS; run++) {
  let r, m
  if (run % 2 === 0) {
    r = await runnerMs(run)
    m = await panelMs(run)
  } else {
    m = await panelMs(run)
    r = await runnerMs(run)
  }
  runner.push(r)
  panel.push(m.panel)
  bridge.push(m.bridge)
  rest.push(m.rest)
  start.push(m.start)
  filing.push(m.filing)
  shown.push(m.shown)
  ratios.push(m.panel / r)
}
const median = (list) => {
  const s = [...list].sort((a, b) => a - b)
  const n = s.length
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2
}
const spread = (list, digits = 1) =>
  `${median(list).toFixed(digits)} (${Math.min(...list).toFixed(digits)}-${Math.max(...list).toFixed(digits)}; ${list.map((v) => v.toFixed(digits)).join(', ')})`
console.log(`files: ${FILES}, rounds: ${RUNS}; median (range; each round)`)
console.log(`move_files through the command runner: ${spread(runner)} ms`)
console.log(`panel, drop to success toast:          ${spread(panel)} ms`)
console.log(`  of it, drop to the filing's request:  ${spread(start)} ms`)
console.log(`        the request to its answer:      ${spread(filing)} ms`)
console.log(`        the answer to the toast:        ${spread(shown)} ms`)
console.log(`move_files through the page's bridge: ${spread(bridge)} ms`)
console.log(`  the same, the page at rest:          ${spread(rest)} ms`)
console.log(`ratio panel / runner, round by round:  ${spread(ratios, 2)} (goal: at most 1.50)`)
process.exit(0)
