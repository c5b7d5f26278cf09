// The tray item on the rig's private session bus (a StatusNotifierWatcher stand-in records the
// registration; gdbus drives the item and its menu), the accelerators and the single instance.
import { after, before, describe, it } from './limits.js'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { gdbus, labelOf, menuItems, startStandin, stopStandin, trayMenu } from './dbus.js'
import { App, homeEnv, mainWindow, visibleWindows, waitFor, work, xdotool } from './harness.js'

const home = path.join(work, 'shell-home')
const autostartEntry = path.join(home, '.config/autostart/Harbix.desktop')

const startWatcher = () => startStandin('watcher')
const layout = (item) => menuItems(item, trayMenu)
const labelled = (items, label) => items.find((i) => labelOf(i) === label)
const click = (item, id) => gdbus(item, trayMenu, 'com.canonical.dbusmenu.Event', id, 'clicked', '<0>', 0)

let watcher
let item
const app = new App(home)
before(async () => {
  watcher = startWatcher()
  await waitFor('the watcher stand-in', () => watcher.lines.includes('ready'))
  await app.start()
  const line = await waitFor('the item registration', () => watcher.lines.find((l) => l.startsWith('registered ')))
  item = line.split(' ')[1]
})
after(async () => {
  await app.quit()
  await stopStandin(watcher)
})

describe('the tray and the shell', () => {
  it('registers an item of its own, which a left click (Activate) toggles the panel from', async () => {
    assert.match(item, /^org\.kde\.StatusNotifierItem-\d+-1$/)
    assert.equal(gdbus(item, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ItemIsMenu').trim(), '(<false>,)')
    const pixmaps = gdbus(item, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'IconPixmap')
    assert.match(pixmaps, /\(20, 20, \[byte/)
    assert.match(pixmaps, /\(40, 40, \[/)
    await mainWindow()
    gdbus(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', 0, 0)
    await waitFor('main hidden', () => visibleWindows().length === 0)
    gdbus(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', 0, 0)
    await mainWindow()
    gdbus(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.ContextMenu', 700, 20)
    // The menu opens at the point the host names; the panel stays.
    const menu = await waitFor('the tray menu on screen', () => visibleWindows().find((w) => w.title !== 'Harbix'))
    assert.deepEqual([menu.x, menu.y], [700, 20])
    assert.ok(visibleWindows().some((w) => w.title === 'Harbix'), 'ContextMenu does not toggle')
    xdotool('key', 'Escape')
    await waitFor('the menu closed', () => visibleWindows().length === 1)
  })

  it('exports the tray menu with its five items, the check mark and the separator', () => {
    const items = layout(item)
    assert.equal(items.length, 5, JSON.stringify(items))
    for (const [i, label] of [[0, '显示/隐藏'], [1, '设置'], [2, '开机自动启动'], [4, '退出']]) assert.ok(items[i].props.includes(`'label': <'${label}'>`), `${label}: ${items[i].props}`)
    assert.match(items[2].props, /'toggle-type': <'checkmark'>/)
    assert.match(items[2].props, /'toggle-state': <1>/)
    assert.match(items[3].props, /'type': <'separator'>/)
  })

  it('flips launch at login and the stored switch from the autolaunch item', async () => {
    assert.ok(fs.existsSync(autostartEntry), 'launch at login is switched on at start')
    click(item, labelled(layout(item), '开机自动启动').id)
    await waitFor('the autostart entry removed', () => !fs.existsSync(autostartEntry))
    assert.match(labelled(layout(item), '开机自动启动').props, /'toggle-state': <0>/)
    const settings = await app.run('main', `return await h.invoke('get_settings', {})`)
    assert.equal(settings.value.auto_launch, false)
    click(item, labelled(layout(item), '开机自动启动').id)
    await waitFor('the autostart entry back', () => fs.existsSync(autostartEntry))
  })

  it('opens the settings window over a hidden panel from the settings item', async () => {
    click(item, labelled(layout(item), '设置').id)
    await waitFor('only the settings window on screen', () => {
      const w = visibleWindows()
      return w.length === 1 && w[0].title === '设置'
    })
    await app.run('settings', `return await h.invoke('hide_settings_window', {})`)
    await mainWindow()
  })

  it('registers again when the watcher gets a new owner', async () => {
    await stopStandin(watcher)
    watcher = startWatcher()
    await waitFor('the new registration', () => watcher.lines.some((l) => l.startsWith(`registered ${item} `)))
  })

  it('minimises on Ctrl+M and hides main on Alt+F4, and lives on', async () => {
    const main = await mainWindow()
    xdotool('windowactivate', '--sync', main.id)
    xdotool('key', 'ctrl+m')
    await waitFor('main minimised', () => visibleWindows().length === 0)
    // A minimised panel still counts as shown: the first click hides it, the second brings it back.
    gdbus(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', 0, 0)
    gdbus(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', 0, 0)
    const again = await mainWindow()
    xdotool('windowactivate', '--sync', again.id)
    xdotool('key', 'alt+F4')
    await waitFor('main hidden', () => visibleWindows().length === 0)
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(app.exitCode(), null)
    gdbus(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', 0, 0)
    await mainWindow()
  })

  it('answers a second start on the same data folder by showing the running panel', async () => {
    gdbus(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', 0, 0)
    await waitFor('main hidden', () => visibleWindows().length === 0)
    const second = spawn(process.env.HARBIX_E2E_BIN, [], { env: homeEnv(home), stdio: 'ignore' })
    const code = await new Promise((r) => second.on('exit', (c) => r(c)))
    assert.equal(code, 0)
    await mainWindow()
    assert.equal(app.exitCode(), null, 'the first program runs on')
  })

  it('quits with code 0 from the quit item', async () => {
    click(item, labelled(layout(item), '退出').id)
    await waitFor('the exit code', () => app.exitCode() !== null)
    assert.equal(app.exitCode(), '0')
  })
})
