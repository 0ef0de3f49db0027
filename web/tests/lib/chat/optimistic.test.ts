import { describe, expect, it } from 'vitest'
import { isOptimisticMessage, mergeOptimisticMessages } from '../../../src/lib/chat/optimistic'

const user = (text: string) => ({ role: 'user', text })
const reply = (text: string) => ({ role: 'assistant', text })
const optimistic = (text: string, key = 'k') => ({ role: 'user', text, timestamp: 1, _tolvaneOptimistic: key })

describe('mergeOptimisticMessages', () => {
  const long = 'a message that is long enough to be matched anywhere'

  it.each([
    ['no optimistic message: the history', [user('a')], [user('old'), reply('b')], [user('a')]],
    ['a history as long as the local list: the history', [user('a'), reply('b')], [user('a'), optimistic('new')], [user('a'), reply('b')]],
    ['a shorter history without the message keeps it', [user('a')], [user('a'), reply('b'), optimistic('new')], [user('a'), optimistic('new')]],
    ['a short text equal to the last user message is dropped', [user('  hi\n there ')], [user('x'), reply('y'), optimistic('hi there')], [user('  hi\n there ')]],
    ['a short text equal to an earlier user message stays', [user('ok'), reply('r'), user('other')], [1, 2, 3, 4, optimistic('ok')], [user('ok'), reply('r'), user('other'), optimistic('ok')]],
    ['a long text found anywhere is dropped', [user(long), user('later')], [1, 2, 3, optimistic(long)], [user(long), user('later')]],
    ['an empty text stays', [user('')], [1, 2, optimistic('  ')], [user(''), optimistic('  ')]],
    ['a history without user messages keeps it', [reply('r')], [1, 2, optimistic('hi')], [reply('r'), optimistic('hi')]],
  ])('%s', (_name, incoming, current, expected) => {
    expect(mergeOptimisticMessages(incoming, current)).toEqual(expected)
  })

  it('recognises optimistic messages by their text marker only', () => {
    expect(isOptimisticMessage(optimistic('x'))).toBe(true)
    expect(isOptimisticMessage({ _tolvaneOptimistic: 1 })).toBe(false)
    expect(isOptimisticMessage(null)).toBe(false)
  })
})
