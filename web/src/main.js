import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './shell/App.vue'
import './style.css'
import * as bridge from './bridge/index.js'
import { startLook } from './shell/start.js'

bridge.startBridge()
bridge.installDragRegions()
const label = bridge.currentLabel()
startLook(label)
createApp(App, { label }).use(createPinia()).mount('#app')

// Scripts that drive the page (the end-to-end tests) reach the bridge and the process piece here.
window.harbix = { ...bridge, process: () => import('./process/index.js') }
