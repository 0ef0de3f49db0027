import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useSessionStore } from '../../src/stores/session'
import { useTimelineIngestStore } from '../../src/stores/connected/timelineIngest'
import { TIMELINE_MAX_ENTRIES, useToolTimelineStore } from '../../src/stores/toolTimeline'

const agent = (payload: unknown = { stream: 'tool', sessionKey: 'S' }) => ({ event: 'agent', payload })

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 5_000 })
  setActivePinia(createPinia())
  useSessionStore().activeSessionKey = 'S'
})

afterEach(() => vi.useRealTimers())

describe('toolTimeline', () => {
  it('closes a batch 120 ms after its first event and merges identical events into one entry', () => {
    const timeline = useToolTimelineStore()
    const events = useTimelineIngestStore()
    events.ingest(agent())
    vi.advanceTimersByTime(100)
    events.ingest(agent())
    events.ingest(agent())
    vi.advanceTimersByTime(19)
    expect(timeline.entries).toEqual([])
    vi.advanceTimersByTime(1)
    expect(timeline.entries).toEqual([
      { id: expect.stringMatching(/^5120-[0-9a-z]{8}$/), at: 5120, event: 'agent', summary: '{"stream":"tool","sessionKey":"S"}', count: 3, sessionKey: 'S', tool: true },
    ])
  })

  it('puts the newest entries first, within and across batches, and keeps at most 120', () => {
    const timeline = useToolTimelineStore()
    const events = useTimelineIngestStore()
    events.ingest({ event: 'first', payload: 1 })
    events.ingest({ event: 'second', payload: 2 })
    vi.advanceTimersByTime(120)
    events.ingest({ event: 'third', payload: 3 })
    vi.advanceTimersByTime(120)
    expect(timeline.entries.map((entry) => entry.event)).toEqual(['third', 'second', 'first'])
    for (let i = 0; i < TIMELINE_MAX_ENTRIES; i += 1) events.ingest({ event: `e${i}`, payload: i })
    vi.advanceTimersByTime(120)
    expect(timeline.entries).toHaveLength(TIMELINE_MAX_ENTRIES)
    expect(timeline.entries[0]!.event).toBe(`e${TIMELINE_MAX_ENTRIES - 1}`)
  })

  it('ignores chat and challenge events and events of another session', () => {
    const timeline = useToolTimelineStore()
    const events = useTimelineIngestStore()
    events.ingest({ event: 'chat', payload: { sessionKey: 'S' } })
    events.ingest({ event: 'connect.challenge', payload: { nonce: 'n' } })
    events.ingest(agent({ sessionKey: 'T' }))
    vi.advanceTimersByTime(200)
    expect(timeline.entries).toEqual([])
  })

  it('discards a pending batch on clear', () => {
    const timeline = useToolTimelineStore()
    const events = useTimelineIngestStore()
    events.ingest(agent())
    vi.advanceTimersByTime(120)
    events.ingest(agent({ step: 2 }))
    events.clear()
    vi.advanceTimersByTime(500)
    expect(timeline.entries).toEqual([])
    events.ingest(agent())
    vi.advanceTimersByTime(120)
    expect(timeline.entries).toHaveLength(1)
  })
})
