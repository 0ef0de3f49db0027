import { describe, expect, it } from 'vitest'
import { chatMessageTimestamp, sortChatMessages } from '../../../src/lib/chat/timestamps'

describe('chatMessageTimestamp', () => {
  it.each([
    ['milliseconds', { timestamp: 1_767_000_000_123 }, 1_767_000_000_123],
    ['the same instant in seconds', { ts: 1_767_000_000.123 }, 1_767_000_000_123],
    ['10^9 or less is no time', { time: 1_000_000_000 }, null],
    ['a negative number', { t: -5 }, null],
    ['beyond 10^15', { at: 2e15 }, null],
    ['an ISO text', { createdAt: '2026-01-02T03:04:05Z' }, Date.UTC(2026, 0, 2, 3, 4, 5)],
    ['an unreadable text falls through to the next member', { timestamp: 'soon', updatedAt: 1_767_000_000 }, 1_767_000_000_000],
    ['inside meta', { meta: { ts: 1_767_000_000 } }, 1_767_000_000_000],
    ['top level before meta', { at: 1_767_000_001, meta: { ts: 1_767_000_000 } }, 1_767_000_001_000],
    ['not an object', 'x', null],
  ])('%s', (_name, message, expected) => {
    expect(chatMessageTimestamp(message)).toBe(expected)
  })
})

describe('sortChatMessages', () => {
  const m = (id: string, ts?: number) => (ts === undefined ? { id } : { id, ts })
  const ids = (list: Array<{ id: string }>) => list.map((message) => message.id)

  it.each([
    ['all timed: by time, ties in received order', [m('c', 3e9), m('a', 1e10), m('b', 3e9)], ['c', 'b', 'a']],
    ['newest first by its two ends: reversed', [m('z', 3e9), m('y'), m('x', 2e9)], ['x', 'y', 'z']],
    ['oldest first with gaps: unchanged', [m('a', 2e9), m('b'), m('c', 3e9)], ['a', 'b', 'c']],
    ['an end without time: unchanged', [m('a'), m('b', 3e9), m('c', 2e9)], ['a', 'b', 'c']],
    ['one message', [m('a')], ['a']],
  ])('%s', (_name, list, expected) => {
    expect(ids(sortChatMessages(list))).toEqual(expected)
  })
})
