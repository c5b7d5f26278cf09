// The component each view is drawn by. Each view lives in its own folder under views/.
import PlaceholderView from './PlaceholderView.vue'

export const views = {
  main: PlaceholderView,
  settings: PlaceholderView,
  theme: PlaceholderView,
}
