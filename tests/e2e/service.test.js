import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import path from 'node:path'
import { App, answerJson, recordingService, work } from './harness.js'

// The program's service, on 127.0.0.1.
const service = recordingService(answerJson('{}'))
let base
let app
before(async () => {
  base = await service.listening
  app = new App(path.join(work, 'service-home'), { HARBIX_SERVICE_URL: base, NO_PROXY: '127.0.0.1' })
  await app.start()
})
after(async () => {
  await app.stop()
  service.server.close()
})

describe('the service address', () => {
  it('reaches every page at document start, with the window label, whether it may animate without end and the build\'s help contacts', async () => {
    for (const label of ['main', 'settings', 'theme']) {
      const d = await app.in(label)
      const data = await d.executeScript('return window.__HARBIX__')
      // Every window is translucent: its page plays endless animations once.
      assert.deepEqual(data, { label, serviceBaseUrl: base, endlessAnimations: false, helpQq: '800123456', helpEmail: 'support@harbix.app' })
      assert.equal(await d.executeScript('return document.documentElement.dataset.endlessAnimations'), 'off')
    }
  })
})
