import { describe, expect, it } from 'vitest'
import { textOf } from '../../src/lib/errors'
import { trimmedOrNull, trimmedText } from '../../src/lib/text'

describe('textOf', () => {
  it.each([
    ['an Error', new Error('disk full'), 'disk full'],
    ['a subclass of Error', new TypeError('bad kind'), 'bad kind'],
    ['a rejected text (the shell rejects with strings)', 'Command foo not allowed by ACL', 'Command foo not allowed by ACL'],
    ['an empty text', '', ''],
    ['a number', 7, '7'],
    ['null', null, 'null'],
    ['an object', { code: 7 }, '[object Object]'],
  ])('gives %s as text', (_name, error, expected) => expect(textOf(error)).toBe(expected))
})

describe('trimmed text helpers', () => {
  it.each([
    ['text with spaces', '  ws://a  ', 'ws://a', 'ws://a'],
    ['blank text', ' \t ', null, ''],
    ['not text', 42, null, ''],
    ['missing', undefined, null, ''],
  ])('%s', (_name, value, orNull, text) => {
    expect(trimmedOrNull(value)).toBe(orNull)
    expect(trimmedText(value)).toBe(text)
  })
})
