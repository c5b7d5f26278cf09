import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import path from 'node:path'
import { App, exitCode, waitFor, work } from './harness.js'

// A recording service on 127.0.0.1.
const requests = []
const service = http.createServer((req, res) => {
  let body = ''
  req.on('data', (d) => (body += d))
  req.on('end', () => {
    requests.push({ method: req.method, url: req.url, headers: req.headers, body })
    res.writeHead(200, { 'Content-Type': 'application/json' })
    res.end('{}')
  })
})
let app
before(async () => {
  await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve))
  const base = `http://127.0.0.1:${service.address().port}`
  app = new App(path.join(work, 'service-home'), { HARBIX_SERVICE_URL: base, NO_PROXY: '127.0.0.1' })
  await app.start()
})
after(async () => {
  await app.run('main', `const p = await h.process(); p.exit(0); return true`).catch(() => {})
  await waitFor('the exit code', () => exitCode() !== null)
  await app.quit()
  service.close()
})

describe('the service address', () => {
  it('reaches every page at document start, with the window label', async () => {
    const base = `http://127.0.0.1:${service.address().port}`
    for (const label of ['main', 'settings', 'theme']) {
      const d = await app.in(label)
      const data = await d.executeScript('return window.__HARBIX__')
      assert.deepEqual(data, { label, serviceBaseUrl: base })
    }
  })
})
