import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { useSessionStore } from '../../src/stores/session'
import { TIMELINE_MAX_ENTRIES, useToolTimelineStore } from '../../src/stores/toolTimeline'
import { loadConnectionCode } from '../support/connectionParts'

const agent = (payload: unknown = { stream: 'tool', sessionKey: 'S' }) => ({ event: 'agent', payload })

beforeAll(loadConnectionCode)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 5_000 })
  setActivePinia(createPinia())
  useSessionStore().activeSessionKey = 'S'
})

afterEach(() => vi.useRealTimers())

describe('toolTimeline', () => {
  it('closes a batch 120 ms after its first event and merges identical events into one entry', () => {
    const timeline = useToolTimelineStore()
    timeline.ingest(agent())
    vi.advanceTimersByTime(100)
    timeline.ingest(agent())
    timeline.ingest(agent())
    vi.advanceTimersByTime(19)
    expect(timeline.entries).toEqual([])
    vi.advanceTimersByTime(1)
    expect(timeline.entries).toEqual([
      { id: expect.stringMatching(/^5120-[0-9a-z]{8}$/), at: 5120, event: 'agent', summary: '{"stream":"tool","sessionKey":"S"}', count: 3, sessionKey: 'S', tool: true },
    ])
  })

  it('puts the newest entries first, within and across batches, and keeps at most 120', () => {
    const timeline = useToolTimelineStore()
    timeline.ingest({ event: 'first', payload: 1 })
    timeline.ingest({ event: 'second', payload: 2 })
    vi.advanceTimersByTime(120)
    timeline.ingest({ event: 'third', payload: 3 })
    vi.advanceTimersByTime(120)
    expect(timeline.entries.map((entry) => entry.event)).toEqual(['third', 'second', 'first'])
    for (let i = 0; i < TIMELINE_MAX_ENTRIES; i += 1) timeline.ingest({ event: `e${i}`, payload: i })
    vi.advanceTimersByTime(120)
    expect(timeline.entries).toHaveLength(TIMELINE_MAX_ENTRIES)
    expect(timeline.entries[0]!.event).toBe(`e${TIMELINE_MAX_ENTRIES - 1}`)
  })

  it('ignores chat and challenge events and events of another session', () => {
    const timeline = useToolTimelineStore()
    timeline.ingest({ event: 'chat', payload: { sessionKey: 'S' } })
    timeline.ingest({ event: 'connect.challenge', payload: { nonce: 'n' } })
    timeline.ingest(agent({ sessionKey: 'T' }))
    vi.advanceTimersByTime(200)
    expect(timeline.entries).toEqual([])
  })

  it('discards a pending batch on clear', () => {
    const timeline = useToolTimelineStore()
    timeline.ingest(agent())
    vi.advanceTimersByTime(120)
    timeline.ingest(agent({ step: 2 }))
    timeline.clear()
    vi.advanceTimersByTime(500)
    expect(timeline.entries).toEqual([])
    timeline.ingest(agent())
    vi.advanceTimersByTime(120)
    expect(timeline.entries).toHaveLength(1)
  })
})
