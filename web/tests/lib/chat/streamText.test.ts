import { describe, expect, it } from 'vitest'
import { extractChatEventText, extractChatText, mergeStreamText } from '../../../src/lib/chat/streamText'

describe('mergeStreamText', () => {
  it.each([
    ['first chunk', null, 'Hel', 'Hel'],
    ['cumulative snapshot', 'Hel', 'Hello', 'Hello'],
    ['stale shorter snapshot', 'Hello', 'Hel', 'Hello'],
    ['increment', 'Hello', ' world', 'Hello world'],
    ['empty chunk', 'Hello', '', 'Hello'],
    ['no chunk and nothing so far', null, undefined, ''],
  ])('%s', (_name, previous, chunk, expected) => {
    expect(mergeStreamText(previous, chunk)).toBe(expected)
  })

  it('gives the full text from cumulative and from incremental deltas alike', () => {
    const fold = (chunks: string[]) => chunks.reduce<string | null>((text, chunk) => mergeStreamText(text, chunk), null)
    expect(fold(['Th', 'The c', 'The cat'])).toBe('The cat')
    expect(fold(['Th', 'e c', 'at'])).toBe('The cat')
  })
})

describe('extractChatText', () => {
  it.each([
    ['null', null, ''],
    ['a text', 'x', 'x'],
    ['a number', 5, ''],
    ['text before delta', { text: 'a', delta: 'b' }, 'a'],
    ['an empty text falls through', { text: '', delta: 'd' }, 'd'],
    ['a nested message', { message: { content: 'inner' } }, 'inner'],
    ['content items', { content: ['a', { type: 'text', text: 'b' }, { type: 'text', value: 'c' }, { type: 'image', text: 'd' }, { type: 'image' }] }, 'abcd'],
    ['parts', { parts: ['a', { text: 'b' }] }, 'ab'],
    ['an OpenAI-style choice', { choices: [{ delta: { content: 'tok' } }] }, 'tok'],
    ['a choice with content items', { choices: [{ delta: { content: [{ type: 'text', text: 'x' }] } }] }, 'x'],
    ['nothing known', { foo: 'bar' }, ''],
  ])('%s', (_name, value, expected) => {
    expect(extractChatText(value)).toBe(expected)
  })
})

describe('extractChatEventText', () => {
  it.each([
    ['the message first', { message: { role: 'assistant', content: [{ type: 'text', text: 'from message' }] }, text: 'top' }, 'from message'],
    ['the payload members when the message has none', { message: {}, delta: 'd' }, 'd'],
    ['not an object', 'x', ''],
  ])('%s', (_name, payload, expected) => {
    expect(extractChatEventText(payload)).toBe(expected)
  })
})
