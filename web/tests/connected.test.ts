// The connected code (src/connected) loads with the first connect, or with the first user action before
// it: before it the page works without it, and from the first frame after the hello every event finds
// its handler.
import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import { MAIN, connectedPage, fakeConnectionPerTest } from './support/connectedPage'
import { FakeGateway, FakeWebSocket, settle, testCatalogue, until } from './support/gateway'

fakeConnectionPerTest()

/** A page that has not connected yet, on fresh modules (nothing loaded by an earlier test). */
async function pageBeforeConnect() {
  vi.resetModules()
  setActivePinia(createPinia())
  ;(await import('../src/lib/uiText')).connectUiText(testCatalogue('en'))
  const { installGatewayRoutes } = await import('../src/gatewayRoutes')
  installGatewayRoutes()
  const actions = await import('../src/connected')
  const { useChatLines } = await import('../src/composables/useChatLines')
  const { useGatewayStore } = await import('../src/stores/gateway')
  const { useChatStore } = await import('../src/stores/chat')
  const { useApprovalStore } = await import('../src/stores/approval')
  const { useSessionStore } = await import('../src/stores/session')
  return {
    actions,
    lines: useChatLines(),
    gateway: useGatewayStore(),
    chat: useChatStore(),
    approval: useApprovalStore(),
    session: useSessionStore(),
  }
}

describe('the connected code', () => {
  it('are loaded before the client opens its socket, so frames sent with the hello are handled', async () => {
    const { fake, approval, timeline } = await connectedPage({
      texts: 'en',
      arrange: (gateway) => {
        const answer = gateway.answer.bind(gateway)
        gateway.answer = (request) => {
          answer(request)
          if (request.method !== 'connect') return
          // In the same turn as the hello, before any request of the page.
          gateway.event('exec.approval.requested', { id: 'early-1', command: 'ls', sessionKey: MAIN })
          gateway.event('agent', { runId: 'r0', stream: 'tool', data: { phase: 'start', name: 'exec' } })
        }
      },
    })
    expect(fake.methods()[0]).toBe('connect')
    expect(approval.pending.map((request) => request.approvalId)).toEqual(['early-1'])
    await vi.advanceTimersByTimeAsync(200)
    expect(timeline.entries.map((entry) => [entry.event, entry.runId, entry.tool])).toContainEqual(['agent', 'r0', true])
  })

  it('runs the actions before the first connect without a client: a send keeps the draft, which goes out once connected', async () => {
    const { actions, gateway, chat, approval, session } = await pageBeforeConnect()
    expect(actions.connected()).toBeNull()
    chat.draft = '  hello  '
    await actions.sendMessage()
    await actions.abortRun()
    approval.addPending({ approvalId: 'a1' })
    await actions.resolveApproval('allow-once')
    await actions.selectSession('agent:main:other')
    expect(actions.connected()).not.toBeNull()
    expect(FakeWebSocket.instances).toHaveLength(0)
    expect(gateway.status).toBe('disconnected')
    expect(chat.draft).toBe('  hello  ')
    expect([chat.sending, chat.runId, chat.messages]).toEqual([false, null, []])
    expect(approval.pending.map((request) => request.approvalId)).toEqual(['a1'])
    expect(approval.error).toBe('gateway not connected')

    const fake = new FakeGateway()
    fake.handlers['sessions.list'] = () => ({ sessions: [{ key: MAIN }] })
    fake.handlers['chat.history'] = () => ({ messages: [] })
    gateway.connect()
    await until(() => FakeWebSocket.instances.length === 1, 'the socket')
    const socket = FakeWebSocket.latest()
    socket.attach(fake)
    socket.serverOpen()
    fake.challenge()
    await until(() => fake.methods().includes('chat.history'), 'the first history')
    await settle(20)

    await actions.sendMessage()
    expect(fake.last('chat.send')?.params).toMatchObject({ sessionKey: session.activeSessionKey, message: 'hello' })
    expect(chat.draft).toBe('')
  })

  it('turn messages into lines once loaded, also messages that were there before', async () => {
    const { actions, lines, chat } = await pageBeforeConnect()
    chat.messages = [{ role: 'assistant', content: [{ type: 'text', text: 'kept' }] }]
    chat.runId = 'r1'
    expect([lines.messageLines.value, lines.streamingLine.value]).toEqual([[], null])
    await actions.loadConnected()
    expect(lines.messageLines.value.map((line) => [line.role, line.text])).toEqual([['assistant', 'kept']])
    expect(lines.streamingLine.value).toMatchObject({ streaming: true, key: 'streaming' })
  })

  it('that fail to load leave the lamp on error with the reason, and the next connect loads them', async () => {
    vi.doMock('../src/stores/connected/index', () => {
      throw new Error('the page server went away')
    })
    const { actions, gateway } = await pageBeforeConnect()
    gateway.connect()
    await until(() => gateway.status === 'error', 'the failed connect')
    // The test runner words the failure its own way; the page shows whatever text the load failed with.
    expect(gateway.lastError).toEqual(expect.any(String))
    expect(actions.connected()).toBeNull()
    expect(FakeWebSocket.instances).toHaveLength(0)

    vi.doUnmock('../src/stores/connected/index')
    gateway.connect()
    await until(() => FakeWebSocket.instances.length === 1, 'the socket of the second connect')
    expect(actions.connected()).not.toBeNull()
  })
})
