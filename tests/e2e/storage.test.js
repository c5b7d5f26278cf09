import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { App, exitCode, waitFor, work } from './harness.js'

async function quit(app) {
  await app.run('main', `const p = await h.process(); p.exit(0); return true`).catch(() => {})
  await waitFor('the exit code', () => exitCode() !== null)
  await app.quit()
}

describe('the page storage', () => {
  it('keeps local storage across restarts', async () => {
    const home = path.join(work, 'storage-home')
    const first = await new App(home).start()
    try {
      await first.run('main', `localStorage.setItem('onboarding_completed', '1'); return true`)
    } finally {
      await quit(first)
    }
    const second = await new App(home).start()
    try {
      const r = await second.run('settings', `return localStorage.getItem('onboarding_completed')`)
      assert.deepEqual(r, { value: '1' })
    } finally {
      await quit(second)
    }
  })
})
