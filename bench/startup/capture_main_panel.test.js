// Writes bench/startup/main_panel.html, the static copy of the main panel that the start-up
// benchmark's bare program shows: the document of the real program's main window on a new data
// folder once its first data is drawn, without its scripts, its style sheet named "@STYLE@" for
// the benchmark to fill in. The program runs on the settings file the benchmark gives its homes
// (home_config.json: two zones with their folders, so no first-run wizard comes). Run it through
// the end-to-end rig on the release build (scoped style names of a release build are its own)
// whenever the page changes; bench/startup/run does so before each run:
//
//   HARBIX_BUILD_DIR=build/release HARBIX_E2E_ONLY=../../bench/startup/capture_main_panel.test.js bash tests/e2e/run
//
// HARBIX_STARTUP_COPY names another file to write.
import { after, it } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { App, waitFor, work } from '../../tests/e2e/harness.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const out = process.env.HARBIX_STARTUP_COPY || path.join(here, 'main_panel.html')

let app
after(async () => {
  await app?.stop().catch(() => {})
})

it('captures the main panel', async () => {
  const home = path.join(work, 'home-capture')
  const data = path.join(home, '.local/share/harbix')
  fs.mkdirSync(data, { recursive: true })
  fs.writeFileSync(path.join(data, 'config.json'), fs.readFileSync(path.join(here, 'home_config.json'), 'utf8').replaceAll('@HOME@', home))
  app = await new App(home).start()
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
