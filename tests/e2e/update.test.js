// An update installed from the page: the signed package replaces the program's file and the
// program starts it again from the path it recorded at start.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { App, waitFor, work } from './harness.js'

const dir = path.join(work, 'update')
const bin = path.join(dir, 'bin', 'harbix')
const marker = path.join(work, 'update-marker')
// Written whole under another name first, so the test never reads a marker half made.
const newProgram = `#!/bin/sh\necho "$0" > '${marker}.new' && mv '${marker}.new' '${marker}'\n`
let releasePackage // set once the test lets the package go out
const packageReleased = new Promise((resolve) => (releasePackage = resolve))

let service
let app
before(async () => {
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true })
  fs.mkdirSync(path.join(dir, 'pkg'))
  fs.copyFileSync(process.env.HARBIX_E2E_BIN, bin)
  fs.chmodSync(bin, 0o755)
  fs.writeFileSync(path.join(dir, 'pkg', 'harbix'), newProgram, { mode: 0o755 })
  const pkg = path.join(dir, 'harbix.tar.gz')
  execFileSync('tar', ['-czf', pkg, '-C', path.join(dir, 'pkg'), 'harbix'])
  execFileSync('minisign', ['-G', '-W', '-p', path.join(dir, 'k.pub'), '-s', path.join(dir, 'k.sec')])
  execFileSync('minisign', ['-S', '-s', path.join(dir, 'k.sec'), '-m', pkg, '-t', 'version:9.0.0 e2e'])
  const signature = fs.readFileSync(`${pkg}.minisig`).toString('base64')
  const key = fs.readFileSync(path.join(dir, 'k.pub')).toString('base64')
  const body = fs.readFileSync(pkg)

  service = http.createServer(async (req, res) => {
    const base = `http://127.0.0.1:${service.address().port}`
    if (req.url === '/api/update/linux/x86_64/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify({ version: '9.0.0', notes: 'e2e', platforms: { 'linux-x86_64': { url: `${base}/pkg`, signature } } }))
    } else if (req.url === '/pkg' && req.headers.accept === 'application/octet-stream') {
      await packageReleased
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length })
      res.end(body)
    } else {
      res.writeHead(404)
      res.end()
    }
  })
  await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve))
  app = new App(path.join(work, 'update-home'), {
    HARBIX_E2E_BIN: bin,
    HARBIX_SERVICE_URL: `http://127.0.0.1:${service.address().port}`,
    HARBIX_TEST_UPDATER_PUBLIC_KEY: key,
    NO_PROXY: '127.0.0.1',
  })
  await app.start()
})
after(async () => {
  await app.quit()
  service.closeAllConnections?.()
  service.close()
})

describe('an update from the page', () => {
  it('replaces the program, starts it from the recorded path and ends the old one with 0', async () => {
    assert.deepEqual(await app.run('main', `return await h.invoke('check_update', {})`), {
      value: { available: true, version: '9.0.0', notes: 'e2e', date: null },
    })
    // The first installation waits for its package; a second one meanwhile is refused.
    await app.run('main', `window.__install = h.invoke('install_update', {}).catch((e) => String(e)); return true`)
    const second = await app.run('settings', `return await h.invoke('install_update', {})`)
    assert.deepEqual(second, { error: '更新正在进行中', type: 'string' })
    releasePackage()
    await waitFor('the marker of the new program', () => fs.existsSync(marker), 30000)
    assert.equal(fs.readFileSync(marker, 'utf8').trim(), bin)
    await waitFor('the exit code', () => app.exitCode() !== null)
    assert.equal(app.exitCode(), '0')
    assert.equal(fs.readFileSync(bin, 'utf8'), newProgram)
  })
})
