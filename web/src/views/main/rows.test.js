import { describe, expect, it } from 'vitest'
import { shortPath } from '../../ui/paths.js'
import { rowColour } from './rows.js'
import { glyphFor, GLYPHS, iconColour, resolveIconName } from './zoneIcons.js'

describe('shortPath', () => {
  it.each([
    ['C:\\Users\\me\\Downloads\\Work', '…/Downloads/Work'],
    ['D:\\a', 'D:\\a'],
    ['/home/me/in', '…/me/in'],
    ['/home/me', '/home/me'],
    ['C:\\u\\Documents/WeChat Files\\wx\\FileStorage/File', '…/WeChat Files\\wx\\FileStorage/File'],
    ['', ''],
  ])('%j shows %j', (path, shown) => {
    expect(shortPath(path)).toBe(shown)
  })
})

describe('zone icons', () => {
  it.each([
    ['📁', 'folder'],
    ['  ⭐ ', 'star'],
    ['🗂️', 'folder'],
    ['🗂', 'folder'],
    ['⬇️', 'download'],
    ['⬇', '⬇'], // without the variation selector it is not a key
    ['music', 'music'],
    ['rocket', 'rocket'],
    ['', ''],
    [undefined, ''],
    ['constructor', 'constructor'],
  ])('%j resolves to %j', (icon, name) => {
    expect(resolveIconName(icon)).toBe(name)
  })

  it('names outside the glyph table draw the folder', () => {
    expect(glyphFor('rocket')).toBe(GLYPHS.folder)
    expect(glyphFor('')).toBe(GLYPHS.folder)
    expect(glyphFor('toString')).toBe(GLYPHS.folder)
    expect(glyphFor('star')).toBe(GLYPHS.star)
  })

  it('colours: unknown ones are blue; gray is a grey icon in a blue-lit row', () => {
    expect(iconColour('orange')).toBe(iconColour('blue'))
    expect(iconColour(undefined)).toBe(iconColour('blue'))
    expect(iconColour('gray').stroke).toBe('#e2e8f0')
    expect(rowColour('gray')).toBe(rowColour('blue'))
    expect(rowColour('orange').pulse).toBe('breathe-blue')
    expect(rowColour('pink').pulse).toBe('breathe-pink')
  })
})
