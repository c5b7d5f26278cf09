// The view a window shows, and the two moves between views that the views themselves ask for.
import { inject, provide, ref } from 'vue'
import { getCurrentWindow, invoke } from '../bridge/index.js'

export const VIEWS = ['main', 'settings', 'theme']

// settings -> settings, theme -> theme, anything else -> main.
export function viewForLabel(label) {
  return label === 'settings' || label === 'theme' ? label : 'main'
}

const KEY = Symbol('harbix shell')

export function createShell(label) {
  const view = ref(viewForLabel(label))
  return {
    label,
    view,
    // The main panel's settings button. When the settings window cannot be built, main (which
    // the native side hid on the way) shows the settings view itself and shows itself again.
    async openSettings() {
      try {
        await invoke('show_settings_window')
      } catch (e) {
        console.warn('[App] 打开设置窗口失败:', e)
        view.value = 'settings'
        await getCurrentWindow()
          .show()
          .catch(() => {})
      }
    },
    // The settings view's close: in its own window it puts the window away; shown inside main
    // (see openSettings) it returns to the panel.
    async closeSettings() {
      if (label === 'settings') return invoke('hide_settings_window')
      view.value = 'main'
    },
  }
}

export function provideShell(shell) {
  provide(KEY, shell)
  return shell
}

export function useShell() {
  const shell = inject(KEY, null)
  if (!shell) throw new Error('useShell() outside the page shell')
  return shell
}
