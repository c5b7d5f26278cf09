import { onMounted, onUnmounted } from 'vue'
import { invoke } from '../../bridge/core.js'
import { onDragDropEvent } from '../../bridge/window.js'
import { createDropUnit } from './dropUnit.js'
import { zoneIdAt } from './hitTest.js'

// The drop unit bound to the component that creates it: its listeners live while the component
// is mounted. The handler may come later, from the view that files the drops.
export function useDropToZone(onDrop = null) {
  const unit = createDropUnit(onDrop, {
    invoke,
    onDragDropEvent,
    zoneAt: (x, y) => zoneIdAt(x, y),
  })
  onMounted(() => {
    unit.mount().catch((e) => console.warn('[Drop] 监听拖放失败:', e))
  })
  onUnmounted(() => unit.unmount())
  return unit
}
