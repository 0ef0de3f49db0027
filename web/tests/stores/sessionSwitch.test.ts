// Moving between sessions and the session a send goes to, with the real stores over a fake gateway.
import { describe, expect, it, vi } from 'vitest'
import { MAIN, connectedPage, count, fakeConnectionPerTest } from '../support/connectedPage'
import { GatewayFailure, settle, until } from '../support/gateway'

const assistant = (text: string) => ({ role: 'assistant', content: [{ type: 'text', text }] })

fakeConnectionPerTest()

describe('switching sessions', () => {
  it('aborts the run of the session it leaves, clears the timeline, resets the list, then loads the new history', async () => {
    const { fake, chat, session, switcher, timeline, timelineIngest, view } = await connectedPage({ sessions: [MAIN, 'agent:main:b'] })
    fake.event('chat', { sessionKey: MAIN, state: 'delta', runId: 'r1', message: assistant('streaming') })
    await until(() => chat.runId === 'r1', 'a streaming run')
    timelineIngest.ingest({ event: 'agent', payload: { sessionKey: MAIN, stream: 'tool', data: { phase: 'start', name: 'exec' } } })
    vi.advanceTimersByTime(200)
    view.setFollowLatest(false)

    await switcher.selectSession('agent:main:b')
    const methods = fake.methods()
    const abort = methods.lastIndexOf('chat.abort')
    expect(fake.last('chat.abort')!.params).toEqual({ sessionKey: MAIN, runId: 'r1' })
    expect(methods.lastIndexOf('chat.history')).toBeGreaterThan(abort)
    expect(fake.last('chat.history')!.params.sessionKey).toBe('agent:main:b')
    expect(session.activeSessionKey).toBe('agent:main:b')
    expect(chat.runId).toBeNull()
    expect(timeline.entries).toEqual([])
    expect(view.followLatest).toBe(true)

    const calls = fake.requests.length
    await switcher.selectSession('agent:main:b')
    await switcher.selectSession('')
    expect(fake.requests.length).toBe(calls)
  })

  it('closes the active session back to main, starts new chats on fresh keys, and cycles', async () => {
    const { session, switcher } = await connectedPage({ sessions: [MAIN, 'agent:main:a', 'agent:main:b'] })
    await switcher.selectSession('agent:main:a')
    await switcher.closeSession('agent:main:a')
    expect(session.activeSessionKey).toBe(MAIN)
    expect(session.sessions.map((row) => row.key)).toEqual([MAIN, 'agent:main:b'])

    await switcher.cycleSession(1)
    expect(session.activeSessionKey).toBe('agent:main:b')

    await switcher.startNewChat()
    const key = session.activeSessionKey
    expect(key).toMatch(/^agent:main:[0-9a-f-]{36}$/)
    await switcher.startNewChat()
    expect(session.activeSessionKey).not.toBe(key)
  })

  it('shows a failed model change in the chat', async () => {
    const { fake, chat, switcher } = await connectedPage({ texts: 'zh' })
    fake.handlers['sessions.patch'] = () => {
      throw new GatewayFailure('INVALID_REQUEST', 'unknown model')
    }
    await switcher.patchSessionModel('x/y')
    expect(chat.lastError).toBe('切换模型失败：unknown model')
  })
})

describe('a message sent right after connecting', () => {
  it('waits for the session list and then goes to the session it picked', async () => {
    const { fake, chat, session, release, actions } = await connectedPage({ hold: ['sessions.list'] })
    expect(session.activeSessionKey).toBeNull()
    chat.draft = 'hello at once'
    const sent = actions.sendMessage()
    await settle(20)
    expect(fake.methods()).not.toContain('chat.send')

    release('sessions.list')
    await sent
    expect(fake.last('chat.send')!.params).toMatchObject({ sessionKey: MAIN, message: 'hello at once' })
    expect(chat.draft).toBe('')
    expect(chat.messages.at(-1)).toMatchObject({ role: 'user', text: 'hello at once' })
    expect(session.activeSessionKey).toBe(MAIN)
    // The list's own history load did not take the sent message away.
    await until(() => !chat.historyLoading && count(fake, 'chat.history') >= 1, 'the history')
    expect(chat.runId).not.toBeNull()
  })

  it("goes to the gateway's main session from its hello when the list cannot be had", async () => {
    const { fake, chat, session, release, waiting, gateway, actions } = await connectedPage({
      hold: ['sessions.list'],
      arrange: (fake) => {
        fake.hello = { ...fake.hello, snapshot: { sessionDefaults: { mainSessionKey: 'agent:ops:main' } } }
      },
    })
    expect(gateway.mainSessionKey).toBe('agent:ops:main')
    chat.draft = 'still there'
    const sent = actions.sendMessage()
    await settle(20)
    release('sessions.list', new GatewayFailure('UNAVAILABLE', 'starting'))
    // The send asks once more; that answer fails too.
    await until(() => waiting.some((request) => request.method === 'sessions.list'), 'the second list request')
    release('sessions.list', new GatewayFailure('UNAVAILABLE', 'starting'))
    await sent
    expect(fake.last('chat.send')!.params).toMatchObject({ sessionKey: 'agent:ops:main', message: 'still there' })
    expect(session.activeSessionKey).toBe('agent:ops:main')
  })
})
