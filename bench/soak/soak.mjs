// The program over a long run: two watch tasks take FILES small files spread over MINUTES, and
// the memory of the program and of its web process (RSS and PSS, from smaps_rollup) is printed
// at the start, every 10,000 files and 30 s after the last; then, on a new data folder holding a
// full day's log (LOG_ENTRIES of today's watched entries), ARRIVALS files one a second, and the
// program's growth per arrival, over ROUNDS rounds (median and range).
//
//   soak.mjs [--files N] [--minutes M] [--log-entries N] [--arrivals N] [--rounds N]
//            [--only-log]
import { spawn, spawnSync, execFileSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'

const argv = process.argv.slice(2)
const option = (name, fallback) => {
  const at = argv.indexOf(name)
  return at >= 0 ? Number(argv[at + 1]) : fallback
}
const FILES = option('--files', 100000)
const MINUTES = option('--minutes', 10)
const LOG_ENTRIES = option('--log-entries', 2000)
const ARRIVALS = option('--arrivals', 30)
const ROUNDS = option('--rounds', 3)
const ONLY_LOG = argv.includes('--only-log')
const EVERY = 10000
const AFTER_MS = 30000
const GOAL_GROWTH_KB = 64 * 1024
const GOAL_PER_ARRIVAL_KB = 100

const programBinary = process.env.HARBIX_BENCH_BIN
const invokeBinary = process.env.HARBIX_BENCH_INVOKE
const work = process.env.HARBIX_BENCH_WORK

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

async function waitFor(what, probe, ms = 60000, every = 50) {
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
  const answers = r.stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((l) => 'ok' in l)
  for (const a of answers) if (!a.ok) throw new Error(`harbix-invoke answered ${JSON.stringify(a)}`)
  return answers.map((a) => a.value)
}

// {rss, pss} of `pid` in kB; nothing once it has gone.
function memory(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN)
    return { rss: field('Rss'), pss: field('Pss') }
  } catch {
    return null
  }
}

// The web processes started by `pid`.
function webProcesses(pid) {
  const out = []
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8')
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid === pid && comm.startsWith('WebKitWebProces')) out.push(Number(name))
    } catch {}
  }
  return out
}

const mb = (kb) => (kb / 1024).toFixed(1)
function memoryLine(what, pid) {
  const own = memory(pid)
  const web = webProcesses(pid).map(memory).filter(Boolean)
  const webRss = web.reduce((s, m) => s + m.rss, 0)
  const webPss = web.reduce((s, m) => s + m.pss, 0)
  console.log(`${what}: program RSS ${mb(own.rss)} MB PSS ${mb(own.pss)} MB; web process RSS ${mb(webRss)} MB PSS ${mb(webPss)} MB`)
  return own
}

// The program started on its own, as at login, once its main panel shows.
async function startProgram(home) {
  const stderr = fs.openSync(path.join(work, `stderr-${path.basename(home)}`), 'w')
  const proc = spawn(programBinary, [], { env: envOf(home), stdio: ['ignore', 'ignore', stderr], detached: true })
  const exited = new Promise((resolve) => proc.on('exit', resolve))
  await waitFor(
    'the main panel',
    () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(proc.pid), '--name', '^Harbix$'], { encoding: 'utf8' }).trim()
      } catch {
        return false
      }
    },
    120000,
    200,
  )
  return {
    pid: proc.pid,
    stop: async () => {
      try {
        process.kill(-proc.pid, 'SIGTERM')
      } catch {}
      await Promise.race([exited, sleep(5000)])
      try {
        process.kill(-proc.pid, 'SIGKILL')
      } catch {}
    },
  }
}

const count = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).length : 0)

function task(id, watch, target) {
  fs.mkdirSync(watch, { recursive: true })
  return ['upsert_watch_task', { task: { id, watch_path: watch, target_root: target, enabled: true, keep_original: false, classify_strategy: 'flat' } }]
}

const content = Buffer.alloc(256, 'x')
// A small file made beside the watched folder and renamed into it: one arrival.
function arrive(staging, watch, name) {
  const f = path.join(staging, name)
  fs.writeFileSync(f, content)
  fs.renameSync(f, path.join(watch, name))
}

// Ready once each folder's first file is filed and the start has died down.
async function ready(staging, pairs) {
  pairs.forEach(([watch], i) => arrive(staging, watch, `ready-${i}.txt`))
  await waitFor('the first filings', () => pairs.every(([, target]) => count(target) >= 1), 120000)
  await sleep(10000)
}

async function longRun() {
  const home = path.join(work, 'long')
  const staging = path.join(work, 'long-staging')
  fs.mkdirSync(staging, { recursive: true })
  const pairs = [1, 2].map((n) => [path.join(work, `long-in-${n}`), path.join(work, `long-out-${n}`)])
  invoke(home, pairs.map(([watch, target], i) => task(`soak-${i + 1}`, watch, target)))
  const program = await startProgram(home)
  try {
    await ready(staging, pairs)
    const filed = () => pairs.reduce((s, [, target]) => s + count(target), 0) - pairs.length
    const start = memoryLine(`start (${FILES} files over ${MINUTES} min)`, program.pid)
    const began = Date.now()
    const span = MINUTES * 60000
    let sent = 0
    while (sent < FILES) {
      const due = Math.min(FILES, Math.ceil(((Date.now() - began) / span) * FILES))
      while (sent < due) {
        const [watch] = pairs[sent % 2]
        arrive(staging, watch, `s${sent}.bin`)
        sent++
        if (sent % EVERY === 0) memoryLine(`${sent} files (${filed()} filed, ${((Date.now() - began) / 1000).toFixed(0)} s)`, program.pid)
      }
      await sleep(50)
    }
    await waitFor('every file filed', () => filed() >= FILES, 20 * 60000, 1000)
    const lastAt = Date.now()
    await sleep(AFTER_MS)
    const end = memoryLine(`30 s after the last (all filed ${((lastAt - began) / 1000).toFixed(0)} s from the first)`, program.pid)
    const growth = end.rss - start.rss
    console.log(`growth after ${FILES} files: ${mb(growth)} MB (goal at most ${mb(GOAL_GROWTH_KB)} MB: ${growth <= GOAL_GROWTH_KB ? 'met' : 'missed'})`)
  } finally {
    await program.stop()
  }
}

// A day's log: `n` of today's entries filed by the watch task from `watch` to `target`.
function fullLog(home, watch, target, n) {
  const folder = path.join(home, '.local/share/harbix')
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 })
  const now = Date.now()
  const lines = []
  for (let i = 0; i < n; i++) {
    const name = `earlier-${String(i).padStart(5, '0')}-a-name-of-an-ordinary-length.pdf`
    lines.push(
      JSON.stringify({
        id: crypto.randomUUID(),
        ts: new Date(now - (n - i) * 10).toISOString(),
        src: path.join(watch, name),
        dest: path.join(target, name),
        size: 1024,
        action: 'move',
        source: 'watch',
        reverted: false,
      }),
    )
  }
  fs.writeFileSync(path.join(folder, 'archive.log.jsonl'), lines.join('\n') + '\n', { mode: 0o600 })
}

async function logRound(round) {
  const home = path.join(work, `log-${round}`)
  const staging = path.join(work, `log-${round}-staging`)
  const watch = path.join(work, `log-${round}-in`)
  const target = path.join(work, `log-${round}-out`)
  fs.mkdirSync(staging, { recursive: true })
  invoke(home, [task('soak-log', watch, target)])
  fullLog(home, watch, target, LOG_ENTRIES)
  const program = await startProgram(home)
  try {
    await ready(staging, [[watch, target]])
    const before = memory(program.pid)
    for (let i = 0; i < ARRIVALS; i++) {
      arrive(staging, watch, `a${i}.bin`)
      await sleep(1000)
    }
    await waitFor('every arrival filed', () => count(target) >= ARRIVALS + 1, 60000)
    await sleep(5000)
    const after = memory(program.pid)
    const per = (after.rss - before.rss) / ARRIVALS
    console.log(`round ${round}: RSS ${mb(before.rss)} -> ${mb(after.rss)} MB over ${ARRIVALS} arrivals: ${per.toFixed(0)} kB per arrival`)
    return per
  } finally {
    await program.stop()
  }
}

if (!ONLY_LOG) await longRun()
const perArrival = []
for (let round = 1; round <= ROUNDS; round++) perArrival.push(await logRound(round))
perArrival.sort((a, b) => a - b)
const median = perArrival[Math.floor(perArrival.length / 2)]
console.log(
  `growth per arrival with ${LOG_ENTRIES} of today's entries: median ${median.toFixed(0)} kB (range ${perArrival[0].toFixed(0)} to ${perArrival.at(-1).toFixed(0)}; goal at most ${GOAL_PER_ARRIVAL_KB} kB: ${median <= GOAL_PER_ARRIVAL_KB ? 'met' : 'missed'})`,
)
