// The update banner in the real program, against an update service on 127.0.0.1.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import path from 'node:path'
import { App, exitCode, mainWindow, screenshot, waitFor, work } from './harness.js'

const requests = []
let base
const server = http.createServer((req, res) => {
  requests.push(req.url)
  if (req.url === '/api/update/linux/x86_64/latest.json') {
    res.setHeader('content-type', 'application/json')
    res.end(
      JSON.stringify({
        version: '1.0.13',
        notes: '修复若干问题',
        pub_date: '2026-12-01T10:00:00Z',
        // A signature that cannot match: the installation must fail before anything is replaced.
        platforms: { 'linux-x86_64': { url: `${base}/harbix-1.0.13.tar.gz`, signature: Buffer.from('not a signature').toString('base64') } },
      }),
    )
  } else if (req.url === '/harbix-1.0.13.tar.gz') {
    const body = Buffer.alloc(64 * 1024, 7)
    res.setHeader('content-length', body.length)
    res.end(body)
  } else {
    res.statusCode = 404
    res.end()
  }
})

let app
before(async () => {
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  base = `http://127.0.0.1:${server.address().port}`
  app = await new App(path.join(work, 'home-update'), { HARBIX_SERVICE_URL: base, NO_PROXY: '127.0.0.1' }).start()
})
after(async () => {
  await app?.quit()
  server.closeAllConnections?.()
  server.close()
})

const banner = async () => {
  const d = await app.in('main')
  return d.executeScript(`const b = document.querySelector('.update-banner')
    return b && { title: b.querySelector('.update-title').textContent, line: b.querySelector('.update-line').textContent,
                  button: b.querySelector('button').textContent, red: b.querySelector('.update-line').classList.contains('text-red-400') }`)
}

describe('the update banner', () => {
  it('appears for an available update, and a failed installation shows its error until dismissed', async () => {
    const shown = await waitFor('the banner', banner)
    assert.deepEqual(shown, { title: '新版本 v1.0.13', line: '修复若干问题', button: '更新', red: false })
    screenshot('main-update-banner', await mainWindow())

    const d = await app.in('main')
    await d.executeScript(`document.querySelector('.update-banner button').click()`)
    const failed = await waitFor('the failed installation', async () => {
      const b = await banner()
      return b && b.red ? b : false
    })
    assert.match(failed.line, /^(更新失败: .+|安装包格式错误，URL 应指向 \.tar\.gz\/\.zip，不能是 \.sig 签名文件)$/)
    assert.equal(failed.button, '关闭')
    screenshot('main-update-failed', await mainWindow())

    await d.executeScript(`document.querySelector('.update-banner button').click()`)
    const again = await waitFor('the banner offering the update again', async () => {
      const b = await banner()
      return b && b.button === '更新' ? b : false
    })
    assert.equal(again.line, '修复若干问题')
    // The driver's end of session does not end the program here: the page ends it.
    await app.run('main', `const p = await h.process(); p.exit(0); return true`).catch(() => {})
    await waitFor('the exit code', () => exitCode() !== null)
  })
})
