// Writes bench/startup/main_panel.html, the static copy of the main panel that the start-up
// benchmark's bare program shows: the document of the real program's main window on a new data
// folder once its first data is drawn, without its scripts, its style sheet named "@STYLE@" for
// the benchmark to fill in. Run it through the end-to-end rig when the page changes:
//
//   HARBIX_E2E_ONLY=../../bench/startup/capture_main_panel.test.js bash tests/e2e/run
import { after, it } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { App, waitFor, work } from '../../tests/e2e/harness.js'

const out = path.join(path.dirname(fileURLToPath(import.meta.url)), 'main_panel.html')

let app
after(async () => {
  await app?.stop().catch(() => {})
})

it('captures the main panel', async () => {
  app = await new App(path.join(work, 'home-capture')).start()
  const d = await app.in('main')
  await waitFor('the zone rows', () => d.executeScript(`return document.querySelectorAll('[data-zone-id]').length > 0`))
  const html = await d.executeScript(`const doc = document.documentElement.cloneNode(true)
    for (const e of doc.querySelectorAll('script, link[rel="modulepreload"]')) e.remove()
    const style = doc.querySelector('link[rel="stylesheet"]')
    style.setAttribute('href', '@STYLE@')
    style.removeAttribute('crossorigin')
    return '<!doctype html>\\n' + doc.outerHTML`)
  assert.match(html, /zone-list/)
  fs.writeFileSync(out, html + '\n')
})
