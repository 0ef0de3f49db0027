import { describe, expect, it } from 'vitest'
import { agentEventNeedsHistorySync, agentEventSessionKey } from '../../../src/lib/chat/agentEvent'

describe('agentEventNeedsHistorySync', () => {
  it.each([
    [null, true],
    [[1], true],
    [{}, true],
    [{ stream: 'assistant' }, true],
    [{ stream: 'tool' }, false],
    [{ stream: 'tool', data: { phase: 'update' } }, false],
    [{ stream: 'tool', data: [{ phase: 'result' }] }, false],
    [{ stream: 'tool', data: { phase: 'result' } }, true],
  ])('%j → %s', (payload, expected) => {
    expect(agentEventNeedsHistorySync(payload)).toBe(expected)
  })
})

describe('agentEventSessionKey', () => {
  it.each([
    [{ sessionKey: 'agent:main:x' }, 'agent:main:x'],
    [{ sessionKey: 7 }, undefined],
    [{}, undefined],
    ['agent:main:x', undefined],
  ])('%j → %s', (payload, expected) => {
    expect(agentEventSessionKey(payload)).toBe(expected)
  })
})
