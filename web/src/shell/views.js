// The component each view is drawn by. Each view lives in its own folder under views/.
import PlaceholderView from './PlaceholderView.vue'
import SettingsPanel from '../views/settings/SettingsPanel.vue'
import ThemePanel from '../views/theme/ThemePanel.vue'

export const views = {
  main: PlaceholderView,
  settings: SettingsPanel,
  theme: ThemePanel,
}
