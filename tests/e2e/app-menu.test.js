// The application menu as a global-menu panel gets it: a registrar stand-in on the rig's session
// bus records which menu belongs to which window; gdbus reads and clicks the menus.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { clickMenu, labelOf, menuItem, menuItems, startStandin, stopStandin, trayItem, trayMenu } from './dbus.js'
import { App, mainWindow, visibleWindows, waitFor, work, xdotool } from './harness.js'

const home = path.join(work, 'app-menu-home')
const autostartEntry = path.join(home, '.config/autostart/Harbix.desktop')
const app = new App(home, { HARBIX_SERVICE_URL: 'http://127.0.0.1:9' })
let registrar

// The menu the registrar holds for window `xid` (decimal, as xdotool prints it): {sender, path}.
function registered(xid) {
  let found = null
  for (const line of registrar.lines) {
    const [what, id, sender, menuPath] = line.split(' ')
    if (id !== String(xid)) continue
    found = what === 'registered' ? { sender, path: menuPath } : null
  }
  return found
}
const menuOf = async (xid) => waitFor(`the menu of window ${xid}`, () => registered(xid))
const settingsShown = () => visibleWindows().find((w) => w.title === '设置')

before(async () => {
  await app.start()
  // Started after the program: the program registers its windows once the name appears.
  registrar = startStandin('registrar')
})
after(async () => {
  await app.quit()
  await stopStandin(registrar)
})

describe('the application menu on a global-menu panel', () => {
  it('exports the whole bar for the main panel, once the registrar appears', async () => {
    const { sender, path: menuPath } = await menuOf((await mainWindow()).id)
    const items = menuItems(sender, menuPath)
    const shown = items.map((i) => {
      const shortcut = i.props.match(/'shortcut': <\[\['(\w+)', '(\w+)'\]\]>/)
      if (/'type': <'separator'>/.test(i.props)) return '-'
      return [labelOf(i), shortcut ? `${shortcut[1]}+${shortcut[2]}` : ''].join(shortcut ? ' ' : '')
    })
    assert.deepEqual(shown, [
      'Harbix', '显示/隐藏Harbix', '设置', '开机自动启动', '-', '退出',
      '编辑', 'Undo Control+z', 'Redo Control+y', '-', 'Cu_t Control+x', '_Copy Control+c', '_Paste Control+v', 'Select _All Control+a',
      '窗口', '_Minimize Control+m', 'Close Alt+F4',
    ])
    for (const label of ['Harbix', '编辑', '窗口']) {
      assert.match(items.find((i) => labelOf(i) === label).props, /'children-display': <'submenu'>/)
    }
    const autolaunch = menuItem(sender, menuPath, '开机自动启动').props
    assert.match(autolaunch, /'toggle-type': <'checkmark'>/)
    assert.match(autolaunch, /'toggle-state': <1>/)
  })

  it('runs the editing commands in the page of the window whose menu it is', async () => {
    const { sender, path: menuPath } = await menuOf((await mainWindow()).id)
    await app.run('main', `const i = document.createElement('input'); i.id = 'menu-edit'; i.value = 'harbix'; document.body.appendChild(i); i.focus(); return true`)
    const value = async () => (await app.run('main', `return document.getElementById('menu-edit').value`)).value
    clickMenu(sender, menuPath, 'Select _All')
    clickMenu(sender, menuPath, 'Cu_t')
    await waitFor('the text cut', async () => (await value()) === '')
    clickMenu(sender, menuPath, '_Paste')
    clickMenu(sender, menuPath, '_Paste')
    await waitFor('the text pasted twice', async () => (await value()) === 'harbixharbix')
    clickMenu(sender, menuPath, 'Undo')
    await waitFor('the last paste undone', async () => (await value()) === 'harbix')
    clickMenu(sender, menuPath, 'Redo')
    await waitFor('the paste redone', async () => (await value()) === 'harbixharbix')
    await app.run('main', `document.getElementById('menu-edit').remove(); return true`)
  })

  it('shows and hides the panel and flips launch at login from the Harbix items', async () => {
    const { sender, path: menuPath } = await menuOf((await mainWindow()).id)
    clickMenu(sender, menuPath, '显示/隐藏Harbix')
    await waitFor('main hidden', () => visibleWindows().length === 0)
    clickMenu(sender, menuPath, '显示/隐藏Harbix')
    await mainWindow()

    assert.ok(fs.existsSync(autostartEntry), 'launch at login is switched on at start')
    clickMenu(sender, menuPath, '开机自动启动')
    await waitFor('the autostart entry removed', () => !fs.existsSync(autostartEntry))
    assert.match(menuItem(sender, menuPath, '开机自动启动').props, /'toggle-state': <0>/)
    assert.equal((await app.run('main', `return await h.invoke('get_settings', {})`)).value.auto_launch, false)
    const pid = xdotool('getwindowpid', (await mainWindow()).id)
    assert.match(menuItem(trayItem(pid), trayMenu, '开机自动启动').props, /'toggle-state': <1>/, "the tray's own mark stays")
    clickMenu(sender, menuPath, '开机自动启动')
    await waitFor('the autostart entry back', () => fs.existsSync(autostartEntry))
  })

  it('minimises the panel and hides it on its close item, and the program lives on', async () => {
    const main = await mainWindow()
    const { sender, path: menuPath } = await menuOf(main.id)
    clickMenu(sender, menuPath, '_Minimize')
    await waitFor('main minimised', () => visibleWindows().length === 0)
    // A minimised panel still counts as shown: the first toggle hides it, the second brings it back.
    clickMenu(sender, menuPath, '显示/隐藏Harbix')
    clickMenu(sender, menuPath, '显示/隐藏Harbix')
    await mainWindow()
    clickMenu(sender, menuPath, 'Close')
    await waitFor('main hidden', () => visibleWindows().length === 0)
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(app.exitCode(), null)
    clickMenu(sender, menuPath, '显示/隐藏Harbix')
    await mainWindow()
  })

  it('gives the settings window a menu, and its rebuilt window a new one after a close', async () => {
    const { sender, path: mainMenu } = await menuOf((await mainWindow()).id)
    clickMenu(sender, mainMenu, '设置')
    const first = await waitFor('the settings window on screen', settingsShown)
    assert.equal(visibleWindows().length, 1, 'the panel is hidden')
    const settingsMenu = await menuOf(first.id)
    assert.notEqual(settingsMenu.path, mainMenu)
    clickMenu(settingsMenu.sender, settingsMenu.path, 'Close')
    await waitFor('the settings menu withdrawn', () => registrar.lines.includes(`unregistered ${first.id}`))
    await waitFor('no window on screen', () => visibleWindows().length === 0)
    clickMenu(sender, mainMenu, '设置')
    const rebuilt = await waitFor('the rebuilt settings window', settingsShown)
    assert.notEqual(rebuilt.id, first.id)
    const again = await menuOf(rebuilt.id)
    assert.equal(menuItems(again.sender, again.path).length, 17)
    // The driver knows the first settings page only: the panel's page puts the new one away.
    await app.run('main', `return await h.invoke('hide_settings_window', {})`)
    await mainWindow()
  })

  it('registers the windows again when the registrar gets a new owner', async () => {
    const main = await mainWindow()
    await stopStandin(registrar)
    registrar = startStandin('registrar')
    await menuOf(main.id)
  })

  it('quits with code 0 from its quit item', async () => {
    const { sender, path: menuPath } = await menuOf((await mainWindow()).id)
    clickMenu(sender, menuPath, '退出')
    await waitFor('the exit code', () => app.exitCode() !== null)
    assert.equal(app.exitCode(), '0')
  })
})
