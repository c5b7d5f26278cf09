export { invoke, listen, once, emit, emitTo, currentLabel, serviceBaseUrl, endlessAnimations, startBridge, reportWhole, inFreshFrame } from './core.js'
export { getCurrentWindow, onDragDropEvent, installDragRegions, DRAG_REGION_ATTRIBUTE } from './window.js'
export { getVersion } from './app.js'
export { homeDir, join } from './path.js'
