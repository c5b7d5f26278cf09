// The component each view is drawn by. Each view lives in its own folder under views/.
import MainPanel from '../views/main/MainPanel.vue'
import SettingsPanel from '../views/settings/SettingsPanel.vue'
import ThemePanel from '../views/theme/ThemePanel.vue'

export const views = {
  main: MainPanel,
  settings: SettingsPanel,
  theme: ThemePanel,
}
