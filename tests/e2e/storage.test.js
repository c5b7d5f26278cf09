import { describe, it } from './limits.js'
import assert from 'node:assert/strict'
import path from 'node:path'
import { App, work } from './harness.js'

describe('the page storage', () => {
  it('keeps local storage across restarts', async () => {
    const home = path.join(work, 'storage-home')
    const first = await new App(home).start()
    try {
      await first.run('main', `localStorage.setItem('onboarding_completed', '1'); return true`)
    } finally {
      await first.stop()
    }
    const second = await new App(home).start()
    try {
      const r = await second.run('settings', `return localStorage.getItem('onboarding_completed')`)
      assert.deepEqual(r, { value: '1' })
    } finally {
      await second.stop()
    }
  })
})
