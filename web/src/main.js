import './style.css'
import * as bridge from './bridge/index.js'

bridge.startBridge()
bridge.installDragRegions()

const label = bridge.currentLabel()
const app = document.getElementById('app')
const card = document.createElement('div')
card.className = 'card'
card.id = 'window-label'
card.setAttribute(bridge.DRAG_REGION_ATTRIBUTE, '')
card.textContent = label
app.appendChild(card)

// Until the real views arrive, the page offers its bridge and the process piece to scripts
// that drive it (the end-to-end tests).
window.harbix = { ...bridge, process: () => import('./process/index.js') }
