import { describe, expect, it } from 'vitest'
import { TIMELINE_SUMMARY_MAX, groupTimelineBatch, redactTimelineText, summarizeTimelinePayload } from '../../src/lib/timelineBatch'
import { entryBelongsToRun, runActivity, type TimelineEntry } from '../../src/lib/toolTimeline'

describe('summaries', () => {
  it.each([
    ['a bearer token', 'Authorization: bearer abc.DEF_123-x rest', 'Authorization: Bearer [redacted] rest'],
    ['an API key', 'key SK-abcdefgh1234 and sk-short', 'key sk-[redacted] and sk-short'],
    ['a key inside a longer word stays', 'mask-abcdefgh1234', 'mask-abcdefgh1234'],
  ])('redacts %s', (_name, text, expected) => {
    expect(redactTimelineText(text)).toBe(expected)
  })

  it('cuts after redaction, so a redacted key near the end does not push the summary past the limit', () => {
    const text = `${'x'.repeat(390)} Bearer ${'t'.repeat(50)}`
    const summary = redactTimelineText(text)
    expect(summary).toBe(`${'x'.repeat(390)} Bearer [r`)
    expect(summary.length).toBe(TIMELINE_SUMMARY_MAX)
  })

  it.each([
    ['missing', undefined, ''],
    ['null', null, ''],
    ['a text', 'hello', 'hello'],
    ['an object', { a: 1, token: 'Bearer xyz' }, '{"a":1,"token":"Bearer [redacted]"}'],
    ['something JSON cannot hold', { n: 1n }, '[不可序列化]'],
  ])('of %s', (_name, payload, expected) => {
    expect(summarizeTimelinePayload(payload)).toBe(expected)
  })
})

describe('groupTimelineBatch', () => {
  let next = 0
  const makeId = () => `id-${(next += 1)}`
  const agent = (payload: Record<string, unknown> = { stream: 'tool', sessionKey: 'S' }) => ({ event: 'agent', payload })

  it('merges consecutive identical events and keeps separated ones apart', () => {
    expect(groupTimelineBatch([agent(), agent(), agent()], 'S', 5, makeId).map((entry) => entry.count)).toEqual([3])
    const separated = [agent(), { event: 'tick', payload: {} }, agent(), { event: 'tick', payload: {} }, agent()]
    expect(groupTimelineBatch(separated, 'S', 5, makeId).map((entry) => [entry.event, entry.count])).toEqual([
      ['agent', 1],
      ['tick', 1],
      ['agent', 1],
      ['tick', 1],
      ['agent', 1],
    ])
  })

  it('keeps run ids apart and records them', () => {
    const groups = groupTimelineBatch([agent({ runId: 'r1' }), agent({ runId: 'r2' }), agent({ runId: '' })], null, 7, makeId)
    expect(groups.map((entry) => entry.runId)).toEqual(['r1', 'r2', undefined])
    expect(groups.every((entry) => entry.at === 7)).toBe(true)
  })

  it.each([
    ['drops another session while one is active', 'S', 0],
    ['keeps everything without an active session', null, 1],
  ])('%s', (_name, active, kept) => {
    expect(groupTimelineBatch([agent({ sessionKey: 'T' })], active, 1, makeId)).toHaveLength(kept)
  })
})

describe('entryBelongsToRun', () => {
  const entry = (fields: Partial<TimelineEntry>): TimelineEntry => ({ id: 'x', at: 100, event: 'agent', summary: '', count: 1, ...fields })
  it.each([
    ['its run id', entry({ runId: 'r' }), 'r', null, true],
    ['another run id, however late', entry({ runId: 'q', at: 900 }), 'r', 50, false],
    ['no run id, of the session, after the start', entry({ at: 100, sessionKey: 'S' }), 'r', 100, true],
    ['no run id, of the session, before the start', entry({ at: 99, sessionKey: 'S' }), 'r', 100, false],
    ['no run id and no session (a tick)', entry({ at: 500, event: 'tick' }), 'r', 100, false],
    ['no run id and no start', entry({ sessionKey: 'S' }), 'r', null, false],
    ['no current run', entry({ runId: 'r' }), null, 0, false],
  ])('%s', (_name, candidate, runId, startedAt, expected) => {
    expect(entryBelongsToRun(candidate, runId, startedAt)).toBe(expected)
  })
})

describe('runActivity', () => {
  const makeId = () => 'id'
  const agent = (stream: string, extra: Record<string, unknown> = {}) => ({
    event: 'agent',
    payload: { stream, runId: 'r', sessionKey: 'S', ...extra },
  })

  it('counts only the tool stream, while every event of the run is a sign of life', () => {
    const replyOnly = [agent('lifecycle', { phase: 'start' }), ...Array.from({ length: 50 }, (_, i) => agent('assistant', { delta: `w${i}` }))]
    const entries = groupTimelineBatch(replyOnly, 'S', 40, makeId).reverse()
    expect(runActivity(entries, 'r', 0)).toEqual({ toolEvents: 0, lastEventAtMs: 40 })

    const tools = [agent('tool', { phase: 'start' }), agent('tool', { phase: 'update' }), agent('tool', { phase: 'update' }), agent('tool', { phase: 'result' })]
    const later = groupTimelineBatch(tools, 'S', 90, makeId).reverse()
    expect(runActivity([...later, ...entries], 'r', 0)).toEqual({ toolEvents: 4, lastEventAtMs: 90 })
  })

  it.each([
    ['the tool stream', agent('tool', { data: { phase: 'start' } }), 1],
    ['a tool item', agent('item', { data: { kind: 'tool', phase: 'start' } }), 1],
    ['a command item of the same call', agent('item', { data: { kind: 'command', phase: 'start' } }), 0],
    ['command output', agent('command_output', { data: { phase: 'end' } }), 0],
    ['a reply delta', agent('assistant', { data: { delta: 'Hi' } }), 0],
  ])('counts %s as %i tool event(s)', (_name, event, expected) => {
    expect(runActivity(groupTimelineBatch([event], 'S', 5, makeId), 'r', 0).toolEvents).toBe(expected)
  })

  it('leaves out other runs and housekeeping', () => {
    const batch = [agent('tool', { runId: 'q' }), { event: 'tick', payload: { ts: 1 } }, { event: 'health', payload: { ok: true } }]
    expect(runActivity(groupTimelineBatch(batch, 'S', 70, makeId), 'r', 0)).toEqual({ toolEvents: 0, lastEventAtMs: null })
  })
})
