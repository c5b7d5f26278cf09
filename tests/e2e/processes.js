// The processes a test file starts, found again by a tag in their environment, and their end.
// The program starts WebKit's processes and may start itself anew in a session of its own, so a
// process group alone does not hold all of them; an environment entry is inherited by every one.
import { randomUUID } from 'node:crypto'
import fs from 'node:fs'
import { scaled } from './limits.js'

// Every process this file starts inherits this entry, whatever it starts in turn. A child's
// environment is copied at its start, so the entry is set before anything is spawned.
process.env.HARBIX_E2E_FILE = randomUUID()
export const fileEntry = `HARBIX_E2E_FILE=${process.env.HARBIX_E2E_FILE}`

// A fresh entry for one program and everything it starts: [name, value, entry].
export function newTag(name = 'HARBIX_E2E_APP') {
  const value = randomUUID()
  return [name, value, `${name}=${value}`]
}

// The environment of process `pid` as its `NAME=value` entries; throws when it is gone or not
// ours to read.
export function environOf(pid) {
  return fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0')
}

// The process ids whose environment holds `entry`, this process aside.
export function processesWith(entry) {
  const pids = []
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue
    let environ
    try {
      environ = environOf(name)
    } catch {
      continue // gone meanwhile
    }
    if (environ.includes(entry)) pids.push(Number(name))
  }
  return pids
}

function signal(pids, sig) {
  for (const pid of pids) {
    try {
      process.kill(pid, sig)
    } catch {} // gone meanwhile
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Ends every process holding `entry`: asked to terminate, killed after `graceMs`.
export async function endProcessesWith(entry, graceMs = scaled(3000)) {
  let pids = processesWith(entry)
  if (!pids.length) return
  signal(pids, 'SIGTERM')
  const deadline = Date.now() + graceMs
  while ((pids = processesWith(entry)).length && Date.now() < deadline) await sleep(50)
  signal(pids, 'SIGKILL')
  const killDeadline = Date.now() + scaled(5000)
  while (processesWith(entry).length && Date.now() < killDeadline) await sleep(50)
}

// The same without waiting on the event loop, for the process's exit.
function endProcessesWithSync(entry) {
  const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms)
  let pids = processesWith(entry)
  if (!pids.length) return
  signal(pids, 'SIGTERM')
  for (let waited = 0; (pids = processesWith(entry)).length && waited < 2000; waited += 50) pause(50)
  signal(pids, 'SIGKILL')
}

// Whatever way this file ends (its cases done, a limit of the runner, an interrupt), nothing it
// started outlives it to disturb the next file.
process.on('exit', () => endProcessesWithSync(fileEntry))
for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(sig, () => {
    endProcessesWithSync(fileEntry)
    process.exit(128 + ({ SIGHUP: 1, SIGINT: 2, SIGTERM: 15 })[sig])
  })
}

// A program that an earlier file left running would take this file's drags, clicks and tray
// items for its own (its panel lies where a new one opens, on top). Every program of the run
// carries the run's entry: one found at a file's start is reported, noted for the run's end
// (tests/e2e/run fails on it) and ended, so that this file starts on an empty screen.
function endLeftPrograms() {
  const run = process.env.HARBIX_E2E_RUN
  if (!run) return
  const left = []
  for (const pid of processesWith(`HARBIX_E2E_RUN=${run}`)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1')
      if (!stat.includes('(harbix)')) continue
      const tags = environOf(pid).filter((e) => /^HARBIX_E2E_(FILE|APP|[A-Z]+_TAG)=/.test(e)).join(' ')
      const parent = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]
      left.push({ pid, line: `pid ${pid} (parent ${parent}) ${tags || 'without a file entry'}: ${fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').replaceAll('\0', ' ')}` })
    } catch {} // gone meanwhile
  }
  if (!left.length) return
  const text = left.map((l) => l.line).join('\n')
  process.stderr.write(`e2e: programs left running by an earlier file, ended now:\n${text}\n`)
  if (process.env.HARBIX_E2E_WORK) fs.appendFileSync(`${process.env.HARBIX_E2E_WORK}/left-by-files`, `${text}\n`)
  signal(left.map((l) => l.pid), 'SIGKILL')
}
endLeftPrograms()
