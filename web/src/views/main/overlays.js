// The overlays over the main panel's card: the archive history, the service notice, the share
// prompt and the first-run wizard. Their components hand themselves over through `at` (as
// function refs); the panel opens them through here, and the two that open by themselves wait
// their delays here.
import { onUnmounted } from 'vue'
import { serviceBaseUrl } from '../../bridge/index.js'
import { NOTICE_DELAY_MS, fetchNotice } from '../notice/notice.js'

const WIZARD_DELAY_MS = 800

export function useOverlays() {
  const shown = { history: null, notice: null, share: null, wizard: null }
  const at = Object.fromEntries(Object.keys(shown).map((name) => [name, (component) => (shown[name] = component)]))
  const timers = []

  onUnmounted(() => {
    for (const t of timers.splice(0)) clearTimeout(t)
  })

  return {
    at,
    openHistory: () => shown.history?.open?.(),
    openWizard: () => shown.wizard?.open(),
    // The share prompt looks at the archive's total after every drop that filed something.
    filed: (total) => shown.share?.checkMilestone?.(total),
    // Once the first frame is drawn: the wizard after its delay on a first start, and the
    // service notice after its own.
    afterFirstFrame(firstStart) {
      if (firstStart) timers.push(setTimeout(() => shown.wizard?.open(), WIZARD_DELAY_MS))
      timers.push(setTimeout(() => fetchNotice(serviceBaseUrl(), (n) => shown.notice?.show(n)), NOTICE_DELAY_MS))
    },
  }
}
