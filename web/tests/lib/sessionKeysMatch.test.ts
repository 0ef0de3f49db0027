import { describe, expect, it } from 'vitest'
import { canonicalSessionKey, sessionKeysMatch } from '../../src/lib/sessionDisplay'

describe('session keys in one form', () => {
  it.each([
    ['agent:main:main', 'agent:main:main', true],
    ['agent:main:1b2c', '1b2c', true],
    ['1b2c', 'agent:main:1b2c', true],
    ['main', 'agent:main:main', true],
    ['agent:ops:1b2c', '1b2c', false],
    ['agent:main:1b2c', 'agent:main:main', false],
    ['agent:main:other', '1b2c', false],
    ['agent:main:x:1b2c', '1b2c', false],
    ['agent:main:1b2c', '', false],
    ['', '', false],
  ])('%s against %s → %s', (a, b, expected) => {
    expect(sessionKeysMatch(a, b)).toBe(expected)
    expect(sessionKeysMatch(b, a)).toBe(expected)
  })

  it('files a bare key under the main agent and leaves full keys alone', () => {
    expect(canonicalSessionKey(' 6f9c ')).toBe('agent:main:6f9c')
    expect(canonicalSessionKey('agent:ops:6f9c')).toBe('agent:ops:6f9c')
    expect(canonicalSessionKey('')).toBe('')
  })
})
