// A burst of FILES small files renamed into a watched folder, filed by the real program (its
// windows on screen) and by the command runner alone (harbix-invoke, no windows): the processor
// time of all their processes from the burst's start until some seconds after the last filing,
// as it is and beyond what they use at rest (the page's endless animations), and how long they
// stay busier than at rest after the last filing. Prints both and their ratio.
//
//   program_bench.mjs [--files N] [--runs N]
import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import readline from 'node:readline'
import { App } from '../../tests/e2e/harness.js'

const argv = process.argv.slice(2)
const option = (name, fallback) => {
  const at = argv.indexOf(name)
  return at >= 0 ? Number(argv[at + 1]) : fallback
}
const FILES = option('--files', 10000)
const RUNS = option('--runs', 3)
const programBinary = process.env.HARBIX_BENCH_BIN
const invokeBinary = process.env.HARBIX_BENCH_INVOKE
const work = process.env.HARBIX_BENCH_WORK
const TICK = 100 // the kernel's clock ticks a second, as /proc counts processor time
const SAMPLE_MS = 250
const REST_MS = 3000
// A sample is busy when it used more than the tree's rate at rest and this many ticks besides (a
// tick is 10 ms: a single one says little).
const BUSY_TICKS = 3
const WATCH_AFTER_MS = 4000

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

async function waitFor(what, probe, ms = 60000, every = 20) {
  const end = Date.now() + ms
  for (;;) {
    const v = await probe()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(every)
  }
}

function envOf(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    HARBIX_SERVICE_URL: 'http://127.0.0.1:9',
    NO_PROXY: '127.0.0.1',
  }
}

function invoke(home, requests) {
  const input = requests.map(([cmd, args]) => JSON.stringify({ cmd, args })).join('\n') + '\n'
  const r = spawnSync(invokeBinary, [], { input, env: envOf(home), encoding: 'utf8' })
  if (r.status !== 0) throw new Error(`harbix-invoke failed: ${r.stderr}`)
  return r.stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((l) => 'ok' in l).map((a) => a.value)
}

// utime + stime of `pid` and every process below it, with what their ended children used; with
// `byName`, the ticks of each process name are added to it as well.
function treeTicks(pid, byName = null) {
  const parents = new Map()
  const ticks = new Map()
  const names = new Map()
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8')
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      parents.set(Number(name), Number(fields[1]))
      names.set(Number(name), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')))
      ticks.set(Number(name), Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]))
    } catch {}
  }
  let sum = 0
  for (const [p] of ticks) {
    for (let at = p; at > 1; at = parents.get(at) ?? 0) {
      if (at === pid) {
        sum += ticks.get(p)
        if (byName) byName[names.get(p)] = (byName[names.get(p)] ?? 0) + ticks.get(p)
        break
      }
    }
  }
  return sum
}

function stage(dir, count) {
  fs.mkdirSync(dir, { recursive: true })
  const content = Buffer.alloc(1024, 'x')
  const files = []
  for (let i = 0; i < count; i++) {
    const f = path.join(dir, `f${i}.bin`)
    fs.writeFileSync(f, content)
    files.push(f)
  }
  return files
}

// One run: `start(home)` starts the program and answers its pid; the task is already stored.
async function measure(name, run, start) {
  const home = path.join(work, `${name}-${run}`)
  const watch = path.join(work, `${name}-${run}-in`)
  const target = path.join(work, `${name}-${run}-out`)
  fs.mkdirSync(watch, { recursive: true })
  const task = { id: 'bench', watch_path: watch, target_root: target, enabled: true, keep_original: false, classify_strategy: 'flat' }
  invoke(home, [['upsert_watch_task', { task }]])
  // Filed files are counted in the target (the archive log is trimmed when it grows long).
  const filedCount = () => (fs.existsSync(target) ? fs.readdirSync(target).length : 0)
  const files = stage(path.join(work, `${name}-${run}-staging`), FILES)
  const { pid, stop } = await start(home)
  try {
    // Ready once a first file is filed.
    fs.writeFileSync(path.join(watch, 'ready.txt'), 'ready')
    await waitFor(`${name} to file its first file`, () => filedCount() >= 1, 120000)
    await sleep(1500) // what the start set off dies down
    // The tree at rest (the page's endless animations run on).
    const restFrom = treeTicks(pid)
    const restStarted = performance.now()
    await sleep(REST_MS)
    const restRate = (treeTicks(pid) - restFrom) / ((performance.now() - restStarted) / 1000)
    const beforeByName = {}
    const before = treeTicks(pid, beforeByName)
    const started = performance.now()
    for (let i = 0; i < files.length; i++) fs.renameSync(files[i], path.join(watch, `b${i}.bin`))
    await waitFor(`${name} to file the burst`, () => filedCount() >= FILES + 1, 300000, 50)
    const last = performance.now()
    // Busy after the last filing: until the end of the last sample above the idle share.
    let busyUntil = last
    let previous = treeTicks(pid)
    let at = last
    while (at - last < WATCH_AFTER_MS) {
      await sleep(SAMPLE_MS)
      const now = performance.now()
      const ticks = treeTicks(pid)
      if (ticks - previous > (restRate * (now - at)) / 1000 + BUSY_TICKS) busyUntil = now
      previous = ticks
      at = now
    }
    const afterByName = {}
    treeTicks(pid, afterByName)
    const perProcess = Object.entries(afterByName)
      .map(([n, t]) => `${n} ${((t - (beforeByName[n] ?? 0)) / TICK).toFixed(2)} s`)
      .join(', ')
    console.log(`${name} ${run}: processor by process: ${perProcess}`)
    const cpu = (previous - before) / TICK
    const beyondRest = cpu - (restRate / TICK) * ((at - started) / 1000)
    const filed = fs.readdirSync(target).length
    return { filing: last - started, cpu, beyondRest, rest: restRate / TICK, busy: busyUntil - last, missed: FILES + 1 - filed }
  } finally {
    await stop()
  }
}

async function startRunner(home) {
  const runner = spawn(invokeBinary, [], { env: envOf(home), stdio: ['pipe', 'pipe', 'inherit'] })
  const exited = new Promise((resolve) => runner.on('exit', resolve))
  const answers = []
  readline.createInterface({ input: runner.stdout }).on('line', (l) => {
    if (l.startsWith('{"ok"')) answers.push(l)
  })
  // The stored task is started as the program's setup does.
  runner.stdin.write(JSON.stringify({ cmd: 'toggle_watch_task', args: { taskId: 'bench', enabled: true } }) + '\n')
  await waitFor('the runner to start the task', () => answers.length > 0)
  return {
    pid: runner.pid,
    stop: async () => {
      runner.stdin.end()
      await exited
    },
  }
}

// The program as the end-to-end tests start it; the page starts the stored task, as the start-up
// does.
async function startProgram(home) {
  const app = new App(home)
  await app.start()
  const started = await app.run('main', `return await h.invoke('toggle_watch_task', { taskId: 'bench', enabled: true })`)
  if ('error' in started) throw new Error(`the task did not start: ${JSON.stringify(started)}`)
  const pid = fs
    .readdirSync('/proc')
    .filter((p) => /^\d+$/.test(p))
    .find((p) => {
      try {
        const cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0')[0]
        return cmd === programBinary && fs.readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)
      } catch {
        return false
      }
    })
  if (!pid) throw new Error('the program\'s process was not found')
  return { pid: Number(pid), stop: () => app.stop() }
}

const runner = []
const program = []
for (let run = 0; run < RUNS; run++) {
  runner.push(await measure('runner', run, startRunner))
  program.push(await measure('program', run, startProgram))
}
const median = (list, key) => [...list].map((m) => m[key]).sort((a, b) => a - b)[Math.floor(list.length / 2)]
const show = (list, key, digits) => list.map((m) => m[key].toFixed(digits)).join(', ')
console.log(`files: ${FILES}, runs: ${RUNS}`)
for (const [label, list] of [['command runner', runner], ['real program  ', program]]) {
  console.log(`${label}: filing ${median(list, 'filing').toFixed(0)} ms (${show(list, 'filing', 0)}), ` +
    `processor ${median(list, 'cpu').toFixed(2)} s (${show(list, 'cpu', 2)}), ` +
    `beyond its rate at rest ${median(list, 'beyondRest').toFixed(2)} s (${show(list, 'beyondRest', 2)}; at rest ${median(list, 'rest').toFixed(3)} s a second), ` +
    `busy after the last filing ${median(list, 'busy').toFixed(0)} ms (${show(list, 'busy', 0)}), ` +
    `missed ${Math.max(...list.map((m) => m.missed))}`)
}
console.log(`ratio processor program / runner: ${(median(program, 'cpu') / median(runner, 'cpu')).toFixed(2)} (goal: at most 2)`)
console.log(`ratio processor beyond rest program / runner: ${(median(program, 'beyondRest') / median(runner, 'beyondRest')).toFixed(2)}`)
console.log(`program busy after the last filing: ${median(program, 'busy').toFixed(0)} ms (goal: at most 1000)`)
process.exit(0)
