// Loaded on demand (the quit button): ends or restarts the process.
import { invoke } from '../bridge/core.js'

export const exit = (code = 0) => invoke('process.exit', { code })
export const relaunch = () => invoke('process.restart')
