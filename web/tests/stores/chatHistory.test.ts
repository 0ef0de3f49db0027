import { describe, expect, it, vi } from 'vitest'
import { count } from '../support/connectedPage'
import { GatewayFailure, settle, until } from '../support/gateway'
import { MAIN, OTHER, assistant, chatEvent, connectedChat, useChatTestSetup, user } from '../support/chatFixture'

useChatTestSetup()

describe('history reloads', () => {
  it('does not let a silent reload that started before a run end that run', async () => {
    const { fake, chat, held, release, actions, run } = await connectedChat({ history: [user('a'), assistant('b')] })
    held.add('chat.history')
    const reload = run.loadHistory({ silent: true })
    await until(() => count(fake, 'chat.history') === 2)
    chat.draft = 'new question'
    const sent = actions.sendMessage()
    await until(() => fake.methods().includes('chat.send'))
    await sent
    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('Answer so') })
    await until(() => chat.streamText === 'Answer so')

    release('chat.history')
    await reload
    expect(chat.runId).toBe('r')
    expect(chat.streamText).toBe('Answer so')
    expect(chat.messages.at(-1)).toMatchObject({ text: 'new question', _tolvaneOptimistic: expect.any(String) })

    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('Answer so far') })
    await until(() => chat.streamText === 'Answer so far')
  })

  it('defers a silent reload asked for during a run and runs it when the run errs, keeping the error shown', async () => {
    const { fake, chat, run } = await connectedChat()
    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('x') })
    await until(() => chat.runId === 'r')
    await run.loadHistory({ silent: true })
    expect(count(fake, 'chat.history')).toBe(1)
    chatEvent(fake, { state: 'error', runId: 'r', errorMessage: 'boom' })
    await until(() => count(fake, 'chat.history') === 2, 'the flushed reload')
    await settle(20)
    expect(chat.lastError).toBe('boom')
  })

  it('clears its own earlier failure on the next silent reload, and every error on a visible one', async () => {
    const { fake, chat, run } = await connectedChat()
    const history = fake.handlers['chat.history']!
    fake.handlers['chat.history'] = () => {
      throw new GatewayFailure('SOMETHING', 'history store offline')
    }
    await run.loadHistory({ silent: true })
    fake.handlers['chat.history'] = history
    await run.loadHistory({ silent: true })
    expect(chat.lastError).toBeNull()
    chat.lastError = 'model switch failed'
    await run.loadHistory({ silent: true })
    expect(chat.lastError).toBe('model switch failed')
    await run.loadHistory()
    expect(chat.lastError).toBeNull()
  })

  it('keeps an unconfirmed optimistic message until the history is as long as the list', async () => {
    const { fake, state, chat, actions, run } = await connectedChat({ history: [user('a'), assistant('b')] })
    chat.draft = 'c'
    await actions.sendMessage()
    await actions.abortRun()
    await run.loadHistory({ silent: true })
    expect(chat.messages).toHaveLength(3)
    expect(chat.messages.at(-1)).toMatchObject({ _tolvaneOptimistic: expect.any(String) })
    state.history = [user('a'), assistant('b'), user('something else')]
    await run.loadHistory({ silent: true })
    expect(chat.messages).toEqual(state.history)
    expect(count(fake, 'chat.history')).toBe(3)
  })

  it('empties the list and explains a history of the wrong shape', async () => {
    const { state, chat, run } = await connectedChat({ texts: 'zh', history: [user('a')] })
    state.historyPayload = { messages: 'not a list' }
    await run.loadHistory()
    expect(chat.messages).toEqual([])
    expect(chat.lastError).toMatch(/^历史消息格式异常：messages: /)
  })

  it('keeps the list and shows the error of a failed load', async () => {
    const { fake, chat, run } = await connectedChat({ history: [user('a')] })
    fake.handlers['chat.history'] = () => {
      throw new GatewayFailure('SOMETHING', 'history store offline')
    }
    await run.loadHistory()
    expect(chat.messages).toEqual([user('a')])
    expect(chat.lastError).toBe('history store offline')
    expect(chat.historyLoading).toBe(false)
  })

  it('reloads once, 1.5 s after the last agent event of the active session, and waits for a run to end', async () => {
    const { fake, chat } = await connectedChat()
    fake.event('agent', { sessionKey: MAIN, stream: 'assistant' })
    await settle(20)
    vi.advanceTimersByTime(1000)
    fake.event('agent', { sessionKey: MAIN, stream: 'tool', data: { phase: 'result' } })
    await settle(20)
    vi.advanceTimersByTime(1400)
    expect(count(fake, 'chat.history')).toBe(1)
    vi.advanceTimersByTime(100)
    await until(() => count(fake, 'chat.history') === 2, 'the debounced reload')

    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('x') })
    await until(() => chat.runId === 'r')
    fake.event('agent', { sessionKey: MAIN, stream: 'lifecycle' })
    await settle(20)
    vi.advanceTimersByTime(1500)
    await settle(20)
    expect(count(fake, 'chat.history')).toBe(2)
    chatEvent(fake, { state: 'error', runId: 'r' })
    await until(() => count(fake, 'chat.history') === 3, 'the deferred agent reload')
  })

  it('falls back to a reload for a malformed chat event of the active session, at most every 900 ms', async () => {
    const { fake } = await connectedChat()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    chatEvent(fake, { state: 'thinking' })
    await until(() => count(fake, 'chat.history') === 2)
    vi.advanceTimersByTime(500)
    chatEvent(fake, { state: 'thinking' })
    fake.event('chat', { sessionKey: OTHER, state: 'thinking' })
    await settle(40)
    expect(count(fake, 'chat.history')).toBe(2)
    vi.advanceTimersByTime(400)
    chatEvent(fake, { state: 'thinking' })
    await until(() => count(fake, 'chat.history') === 3)
    expect(warn).toHaveBeenCalledWith('[tolvane] chat event payload skipped by schema, history fallback:', expect.any(String))
  })
})

describe('events of another session', () => {
  it('switches an idle view to that session and shows its reply', async () => {
    const { fake, chat, session } = await connectedChat({ sessions: [MAIN, OTHER] })
    fake.handlers['chat.history'] = (params) => ({ messages: params.sessionKey === OTHER ? [user('from phone')] : [] })
    for (const text of ['Hi', 'Hi there']) fake.event('chat', { sessionKey: OTHER, state: 'delta', runId: 'r9', message: assistant(text) })
    await until(() => chat.streamText === 'Hi there', 'the other session’s reply')
    expect(session.activeSessionKey).toBe(OTHER)
    expect(chat.runId).toBe('r9')
    expect(chat.messages).toEqual([user('from phone')])
    expect(count(fake, 'chat.history')).toBe(2)
  })

  it('only refreshes the session list, at most every 1.5 s, while a run is busy', async () => {
    const { fake, chat, session } = await connectedChat({ sessions: [MAIN, OTHER] })
    chatEvent(fake, { state: 'delta', runId: 'mine', message: assistant('x') })
    await until(() => chat.runId === 'mine')
    const lists = count(fake, 'sessions.list')
    fake.event('chat', { sessionKey: OTHER, state: 'delta', runId: 'r9', message: assistant('a') })
    fake.event('chat', { sessionKey: OTHER, state: 'delta', runId: 'r9', message: assistant('ab') })
    await until(() => count(fake, 'sessions.list') === lists + 1)
    await settle(40)
    expect(count(fake, 'sessions.list')).toBe(lists + 1)
    vi.advanceTimersByTime(1500)
    fake.event('chat', { sessionKey: OTHER, state: 'delta', runId: 'r9', message: assistant('abc') })
    await until(() => count(fake, 'sessions.list') === lists + 2)
    expect(session.activeSessionKey).toBe(MAIN)
    expect(chat.streamText).toBe('x')
  })

  it.each([
    ['a new chat of this page', async (switcher: { startNewChat(): Promise<void> }) => switcher.startNewChat()],
    ['a chat selected by its bare key', async (switcher: { selectSession(k: string): Promise<void> }) => switcher.selectSession('6f9c')],
  ])('never takes the agent events of %s, in the gateway’s form, for another session', async (_, select) => {
    const { fake, session, switcher, activity } = await connectedChat({ sessions: [MAIN] })
    await select(switcher as never)
    const key = session.activeSessionKey ?? ''
    const reported = key.startsWith('agent:') ? key : `agent:main:${key}`
    const lists = count(fake, 'sessions.list')
    fake.event('agent', { sessionKey: reported, stream: 'lifecycle', data: { phase: 'end' } })
    await settle(40)
    expect(activity.flashingSessionKeys).toEqual([])
    expect(activity.backgroundAgentSessionKey).toBeNull()
    expect(session.activeSessionKey).toBe(key)
    expect(count(fake, 'sessions.list')).toBe(lists)
  })

  it('marks a session with agent activity for 5 s', async () => {
    const { fake, chat, activity } = await connectedChat({ sessions: [MAIN, OTHER] })
    chatEvent(fake, { state: 'delta', runId: 'mine', message: assistant('x') })
    await until(() => chat.runId === 'mine')
    fake.event('agent', { sessionKey: OTHER, stream: 'tool' })
    await until(() => activity.flashingSessionKeys.includes(OTHER))
    expect(activity.backgroundAgentSessionKey).toBe(OTHER)
    vi.advanceTimersByTime(4000)
    fake.event('agent', { sessionKey: OTHER, stream: 'tool' })
    await settle(20)
    vi.advanceTimersByTime(4000)
    expect(activity.flashingSessionKeys).toEqual([OTHER])
    vi.advanceTimersByTime(1000)
    expect(activity.flashingSessionKeys).toEqual([])
  })
})

