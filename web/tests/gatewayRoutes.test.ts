// The route table, driven end to end: a fake gateway sends frames, the real stores show what they did.
import { describe, expect, it, vi } from 'vitest'
import { MAIN, connectedPage, count, fakeConnectionPerTest } from './support/connectedPage'
import { settle, until } from './support/gateway'

async function routing() {
  const page = await connectedPage({ sessions: [MAIN, 'agent:main:other'], texts: 'en' })
  // Past the pairing re-check that follows every hello.
  await vi.advanceTimersByTimeAsync(1500)
  await settle(10)
  return page
}

fakeConnectionPerTest()

describe('gateway routes', () => {
  it('hands chat events to the chat store and every frame to the tool timeline, in order', async () => {
    const { fake, chat, timelineIngest } = await routing()
    const ingest = vi.spyOn(timelineIngest, 'ingest')
    fake.event('chat', { sessionKey: MAIN, state: 'delta', runId: 'r1', message: { role: 'assistant', content: 'Hi' } })
    fake.event('tick', {})
    await until(() => ingest.mock.calls.length === 2, 'both frames in the timeline')
    expect(ingest.mock.calls.map(([frame]) => frame.event)).toEqual(['chat', 'tick'])
    expect(chat.runId).toBe('r1')
    expect(chat.streamText).toBe('Hi')
  })

  it('queues a parsed approval request and confirms a resolution with a notice and pairing checks', async () => {
    const { fake, approval } = await routing()
    fake.event('exec.approval.requested', { id: 'abcdef123456', command: 'ls', sessionKey: MAIN })
    fake.event('exec.approval.requested', { nothing: true })
    fake.event('exec.approval.requested', 'not an object')
    await until(() => approval.pending.length === 1, 'the queued request')
    await settle(10)
    expect(approval.pending.map((request) => request.approvalId)).toEqual(['abcdef123456'])

    const checks = () => count(fake, 'device.pair.list')
    const before = checks()
    fake.event('exec.approval.resolved', { id: '   ', decision: 'deny' })
    await settle(10)
    await vi.advanceTimersByTimeAsync(1200)
    await settle(10)
    expect(approval.pending).toHaveLength(1)
    expect(checks()).toBe(before)

    fake.event('exec.approval.resolved', { id: ' abcdef123456 ', decision: 'allow-once' })
    await until(() => approval.pending.length === 0, 'the removal')
    expect(approval.recentNotice).toBe('Allowed once (abcdef12)')
    fake.event('exec.approval.resolved', { id: 'zz', decision: 'maybe' })
    await settle(10)
    expect(approval.recentNotice).toBe('Allowed once (abcdef12)')
    await vi.advanceTimersByTimeAsync(1200)
    await settle(10)
    expect(checks()).toBe(before + 4)
  })

  it('follows agent activity: another idle session is selected, the active one syncs unless it is a tool step', async () => {
    const { fake, chat, session, activity } = await routing()
    const histories = () => count(fake, 'chat.history')
    const before = histories()
    fake.event('agent', { sessionKey: MAIN, stream: 'tool', data: { phase: 'start' } })
    fake.event('agent', { sessionKey: MAIN, stream: 'tool', data: { phase: 'result' } })
    fake.event('agent', { stream: 'assistant' })
    await settle(10)
    await vi.advanceTimersByTimeAsync(1500)
    await until(() => histories() === before + 1, 'one debounced history sync')
    await settle(10)
    expect(histories()).toBe(before + 1)

    chat.sending = true
    fake.event('agent', { sessionKey: 'agent:main:busy' })
    await until(() => activity.flashingSessionKeys.includes('agent:main:busy'), 'the busy session marked')
    expect(session.activeSessionKey).toBe(MAIN)

    chat.sending = false
    fake.event('agent', { sessionKey: 'agent:main:other' })
    await until(() => session.activeSessionKey === 'agent:main:other', 'the switch')
    await until(() => fake.last('chat.history')?.params.sessionKey === 'agent:main:other', "the other session's history")
    expect(activity.flashingSessionKeys).toEqual(['agent:main:busy', 'agent:main:other'])
  })

  it('a refresh on sessions.changed that switches nothing is followed by a silent history load', async () => {
    const { fake, chat } = await routing()
    const lists = count(fake, 'sessions.list')
    const histories = count(fake, 'chat.history')
    fake.event('sessions.changed', {})
    await until(() => count(fake, 'chat.history') === histories + 1, 'the silent load')
    expect(count(fake, 'sessions.list')).toBe(lists + 1)
    expect(chat.historyLoading).toBe(false)
  })

  it('takes every route back when uninstalled', async () => {
    const { fake, chat, gateway, uninstallRoutes } = await routing()
    uninstallRoutes()
    const seen: string[] = []
    gateway.onGatewayEvent('tick', (frame) => seen.push(frame.event))
    const lists = count(fake, 'sessions.list')
    fake.event('chat', { sessionKey: MAIN, state: 'delta', runId: 'r1', message: { role: 'assistant', content: 'Hi' } })
    fake.event('sessions.changed', {})
    fake.event('tick', {})
    // The tick arrives after the other two, so by then they were dispatched to nobody.
    await until(() => seen.length === 1, 'the tick')
    expect(chat.runId).toBeNull()
    expect(count(fake, 'sessions.list')).toBe(lists)
  })
})
