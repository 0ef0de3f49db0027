import { describe, expect, it } from 'vitest'
import { formatTokenCount, sessionTokenUsage } from '../../src/lib/tokenCount'

describe('formatTokenCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1_000, '1.0k'],
    [1_234, '1.2k'],
    [999_999, '1000.0k'],
    [1_000_000, '1.0M'],
    [2_500_000, '2.5M'],
  ])('%i → %s', (count, text) => {
    expect(formatTokenCount(count)).toBe(text)
  })
})

describe('sessionTokenUsage', () => {
  it.each([
    [null, null],
    [{}, null],
    [{ inputTokens: 1_234 }, { input: 1_234, output: 0 }],
    [{ outputTokens: 5 }, { input: 0, output: 5 }],
    [{ inputTokens: 'x', outputTokens: 2 }, { input: 0, output: 2 }],
  ])('%j', (row, usage) => {
    expect(sessionTokenUsage(row)).toEqual(usage)
  })
})
