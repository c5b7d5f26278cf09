import { invoke } from './core.js'

export const getVersion = () => invoke('app.version')
