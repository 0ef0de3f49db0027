import { describe, expect, it } from 'vitest'
import { loadOnce } from '../../src/lib/loadOnce'

describe('loadOnce', () => {
  it('shares one load between callers, and tries again only after a failure', async () => {
    const outcomes = [Promise.reject(new Error('server gone')), Promise.resolve('part')]
    let calls = 0
    const load = loadOnce(() => outcomes[calls++]!)

    const first = load()
    expect(load()).toBe(first)
    await expect(first).rejects.toThrow('server gone')

    const second = load()
    expect(await second).toBe('part')
    expect(load()).toBe(second)
    expect(calls).toBe(2)
  })
})
