// The window operations the page uses, on its own window.
import { currentLabel, invoke, listen } from './core.js'

export const DRAG_REGION_ATTRIBUTE = 'data-harbix-drag-region'

export function getCurrentWindow() {
  return {
    label: currentLabel(),
    show: () => invoke('window.show'),
    hide: () => invoke('window.hide'),
    startDragging: () => invoke('window.start_dragging'),
    startResizeDragging: (direction) => invoke('window.start_resize_dragging', { direction }),
    scaleFactor: () => invoke('window.scale_factor'),
    // handler({ payload: { width, height } }) with the inner size in physical pixels.
    onResized: (handler) => listen('window:resized', handler),
    // handler({ payload: { type: 'over' | 'leave' | 'drop', paths?, position? } })
    onDragDropEvent: (handler) => onDragDropEvent(handler),
  }
}

export async function onDragDropEvent(handler) {
  const stops = await Promise.all([
    listen('file-drop:drop', (e) => handler({ payload: { type: 'drop', ...e.payload } })),
    listen('file-drop:over', (e) => handler({ payload: { type: 'over', ...e.payload } })),
    listen('file-drop:leave', () => handler({ payload: { type: 'leave' } })),
  ])
  return () => stops.forEach((stop) => stop())
}

const CONTROLS = 'button, input, select, textarea, a, label'

// A primary-button press moves the window only when the pressed element itself carries the
// drag-region attribute: a press on a row, a control or any other child inside a region does
// not. The listener runs first of all (capture phase on the document), so a child could not
// stop the drag itself.
export function installDragRegions(doc = document) {
  doc.addEventListener(
    'mousedown',
    (e) => {
      if (e.button !== 0 || e.detail > 1) return
      const target = e.target instanceof Element ? e.target : null
      if (!target || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return
      if (target.closest(CONTROLS)) return
      invoke('window.start_dragging').catch(() => {})
    },
    true,
  )
}
