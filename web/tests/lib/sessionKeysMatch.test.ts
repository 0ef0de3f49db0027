import { describe, expect, it } from 'vitest'
import { sessionKeysMatch } from '../../src/lib/sessionDisplay'

describe('sessionKeysMatch', () => {
  it.each([
    ['agent:main:main', 'agent:main:main', true],
    ['agent:main:1b2c', '1b2c', true],
    ['agent:ops:1b2c', '1b2c', true],
    ['agent:main:1b2c', 'agent:main:main', false],
    ['agent:main:other', '1b2c', false],
    ['agent::1b2c', '1b2c', false],
    ['agent:main:x:1b2c', '1b2c', false],
    ['room:main:1b2c', '1b2c', false],
    ['agent:main:1b2c', '', false],
    ['1b2c', 'agent:main:1b2c', false],
  ])('%s against the selected %s → %s', (eventKey, selected, expected) => {
    expect(sessionKeysMatch(eventKey, selected)).toBe(expected)
  })
})
