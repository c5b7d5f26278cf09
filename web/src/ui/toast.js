// One toast slot of a view. `show` fills the slot and raises the toast; every raise starts the
// toast's time afresh, also while it is still shown with earlier texts.
import { reactive } from 'vue'

export function useToast() {
  const toast = reactive({
    shown: false,
    title: '',
    body: '',
    type: 'success',
    raised: 0,
    show(title, body = '', type = 'success') {
      toast.title = title
      toast.body = body
      toast.type = type
      toast.raised++
      toast.shown = true
    },
    hide() {
      toast.shown = false
    },
  })
  return toast
}
