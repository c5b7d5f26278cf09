// The overlays over the main panel's card: the archive history, the service notice, the share
// prompt and the first-run wizard. Their components hand themselves over through `at` (as
// function refs); the panel opens them through here, and the two that open by themselves wait
// their delays here. They are made (`made`) once the panel has drawn its first data, out of the
// way of its first frame, or at once when one is wanted sooner.
import { nextTick, onUnmounted, ref } from 'vue'
import { serviceBaseUrl } from '../../bridge/index.js'
import { NOTICE_DELAY_MS, fetchNotice } from '../notice/notice.js'

const WIZARD_DELAY_MS = 800

export function useOverlays() {
  const shown = { history: null, notice: null, share: null, wizard: null }
  const at = Object.fromEntries(Object.keys(shown).map((name) => [name, (component) => (shown[name] = component)]))
  const timers = []
  const made = ref(false)

  onUnmounted(() => {
    for (const t of timers.splice(0)) clearTimeout(t)
  })

  async function withOverlay(name, use) {
    if (!made.value) {
      made.value = true
      await nextTick()
    }
    return use(shown[name])
  }

  return {
    at,
    made,
    openHistory: () => withOverlay('history', (c) => c?.open?.()),
    openWizard: () => withOverlay('wizard', (c) => c?.open()),
    // The share prompt looks at the archive's total after every drop that filed something.
    filed: (total) => withOverlay('share', (c) => c?.checkMilestone?.(total)),
    // Once the first frame is drawn: the wizard after its delay on a first start, and the
    // service notice after its own.
    afterFirstFrame(firstStart) {
      made.value = true
      if (firstStart) timers.push(setTimeout(() => shown.wizard?.open(), WIZARD_DELAY_MS))
      timers.push(setTimeout(() => fetchNotice(serviceBaseUrl(), (n) => shown.notice?.show(n)), NOTICE_DELAY_MS))
    },
  }
}
