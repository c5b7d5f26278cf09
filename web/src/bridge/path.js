import { invoke } from './core.js'

export const homeDir = () => invoke('path.resolve_directory', { directory: 'home' })
export const join = (...paths) => invoke('path.join', { paths })
