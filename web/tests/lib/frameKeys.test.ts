import { describe, expect, it } from 'vitest'
import { frameShortcut } from '../../src/lib/frameKeys'

function keys(key: string, modifiers: string, code = ''): KeyboardEvent {
  return {
    key,
    code,
    ctrlKey: modifiers.includes('ctrl'),
    altKey: modifiers.includes('alt'),
    metaKey: modifiers.includes('meta'),
    shiftKey: modifiers.includes('shift'),
  } as KeyboardEvent
}

describe('frameShortcut', () => {
  it.each([
    ['Escape with the history open', keys('Escape', ''), true, 'closeHistory'],
    ['Escape otherwise', keys('Escape', ''), false, null],
    ['Ctrl+Alt+L by key text', keys('l', 'ctrl alt'), false, 'toggleToolSidebar'],
    ['Ctrl+Alt+L by physical key (other layout)', keys('¬', 'ctrl alt', 'KeyL'), false, 'toggleToolSidebar'],
    ['Ctrl+Alt+Shift+L', keys('L', 'ctrl alt shift', 'KeyL'), false, null],
    ['Ctrl+Alt+Meta+L', keys('l', 'ctrl alt meta', 'KeyL'), false, null],
    ['Ctrl+Alt+P', keys('P', 'ctrl alt', 'KeyP'), false, 'togglePreview'],
    ['Ctrl+Tab', keys('Tab', 'ctrl', 'Tab'), false, 'nextSession'],
    ['Ctrl+Shift+Tab', keys('Tab', 'ctrl shift', 'Tab'), false, 'previousSession'],
    ['Ctrl+Alt+Tab', keys('Tab', 'ctrl alt', 'Tab'), false, null],
    ['Tab alone', keys('Tab', '', 'Tab'), false, null],
  ])('%s', (_name, event, historyOpen, expected) => {
    expect(frameShortcut(event, historyOpen)).toBe(expected)
  })
})
