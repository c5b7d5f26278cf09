// The tray icon on a desktop whose notification area is an XEmbed tray (trayer) and where no
// StatusNotifierWatcher runs: real pointer clicks on the embedded icon.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import path from 'node:path'
import { startStandin, stopStandin } from './dbus.js'
import { startBare, visibleWindows, waitFor, work, xdotool } from './harness.js'

// The embedded icon is a window of the program titled with its identifier.
const kIconTitle = 'com.harbix.app'
const icon = () => visibleWindows().find((w) => w.title === kIconTitle)
const panelShown = () => visibleWindows().some((w) => w.title === 'Harbix')
// Anything else of the program on screen: the icon's menu.
const menuShown = () => visibleWindows().some((w) => w.title !== kIconTitle && w.title !== 'Harbix')

function clickOn(win, button) {
  xdotool('mousemove', '--sync', win.x + Math.floor(win.width / 2), win.y + Math.floor(win.height / 2))
  xdotool('click', button)
}

let run
let trayer
before(async () => {
  run = await startBare(path.join(work, 'xembed-home'), { HARBIX_SERVICE_URL: 'http://127.0.0.1:9' })
  // The tray comes after the program: the icon embeds once a tray appears.
  trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '64', '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'true'], {
    stdio: 'ignore',
  })
})
after(async () => {
  await run?.stop()
  trayer?.kill()
})

describe('the tray icon in an XEmbed tray', () => {
  it('embeds, and a left click toggles the panel', async () => {
    const embedded = await waitFor('the icon in the tray', icon)
    assert.ok(embedded.width <= 64 && embedded.height <= 32, JSON.stringify(embedded))
    clickOn(embedded, 1)
    await waitFor('the panel hidden', () => !panelShown())
    clickOn(icon(), 1)
    await waitFor('the panel shown', panelShown)
  })

  it('leaves the tray while a StatusNotifierWatcher runs, and comes back after it', async () => {
    const watcher = startStandin('watcher')
    await waitFor('the item registered instead', () => watcher.lines.some((l) => l.startsWith('registered ')))
    await waitFor('the icon gone from the tray', () => !icon())
    await stopStandin(watcher)
    await waitFor('the icon back in the tray', icon)
  })

  it('opens its menu at the pointer on a right click, without toggling, and quits from it', async () => {
    clickOn(icon(), 3)
    await waitFor('the menu on screen', menuShown)
    assert.ok(panelShown(), 'the panel stays')
    // Up from no selection picks the last item, "退出".
    xdotool('key', 'Up')
    xdotool('key', 'Return')
    const end = await run.exited
    assert.equal(end.code, 0, run.stderr())
  })
})
