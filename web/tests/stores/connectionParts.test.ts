// The connected side of the stores loads with the first connect: before it the page works without it,
// and from the first frame after the hello every event finds its handler.
import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import { MAIN, connectedPage, fakeConnectionPerTest } from '../support/connectedPage'
import { FakeGateway, FakeWebSocket, settle, testCatalogue, until } from '../support/gateway'

fakeConnectionPerTest()

/** A page that has not connected yet, on fresh modules (nothing loaded by an earlier test). */
async function pageBeforeConnect() {
  vi.resetModules()
  setActivePinia(createPinia())
  ;(await import('../../src/lib/uiText')).connectUiText(testCatalogue('en'))
  const { installGatewayRoutes } = await import('../../src/gatewayRoutes')
  installGatewayRoutes()
  const { loadConnectionParts, loadedConnectionParts } = await import('../../src/stores/connectionParts')
  const { useGatewayStore } = await import('../../src/stores/gateway')
  const { useChatStore } = await import('../../src/stores/chat')
  const { useApprovalStore } = await import('../../src/stores/approval')
  const { useSessionStore } = await import('../../src/stores/session')
  return {
    loadConnectionParts,
    loadedConnectionParts,
    gateway: useGatewayStore(),
    chat: useChatStore(),
    approval: useApprovalStore(),
    session: useSessionStore(),
  }
}

describe('the connection parts', () => {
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

  it('are absent before the first connect: a send keeps the draft, and the kept draft goes out once connected', async () => {
    const { loadedConnectionParts, gateway, chat, approval, session } = await pageBeforeConnect()
    chat.draft = '  hello  '
    await chat.sendMessage()
    await chat.abortIfStreaming()
    await chat.loadHistory()
    approval.addPending({ approvalId: 'a1' })
    await approval.resolveApproval('allow-once')
    expect(loadedConnectionParts()).toBeNull()
    expect(FakeWebSocket.instances).toHaveLength(0)
    expect(chat.draft).toBe('  hello  ')
    expect([chat.sending, chat.runId, chat.messages]).toEqual([false, null, []])
    expect(approval.pending.map((request) => request.approvalId)).toEqual(['a1'])
    expect(approval.error).toBe('gateway not connected')

    const fake = new FakeGateway()
    fake.handlers['sessions.list'] = () => ({ sessions: [{ key: MAIN }] })
    fake.handlers['chat.history'] = () => ({ messages: [] })
    gateway.connect()
    await until(() => FakeWebSocket.instances.length === 1, 'the socket')
    expect(loadedConnectionParts()).not.toBeNull()
    const socket = FakeWebSocket.latest()
    socket.attach(fake)
    socket.serverOpen()
    fake.challenge()
    await until(() => session.activeSessionKey === MAIN && fake.methods().includes('chat.history'), 'the first history')
    await settle(20)

    await chat.sendMessage()
    expect(fake.last('chat.send')?.params).toMatchObject({ sessionKey: MAIN, message: 'hello' })
    expect(chat.draft).toBe('')
  })

  it('turn messages into lines once loaded, also messages that were there before', async () => {
    const { loadConnectionParts, chat } = await pageBeforeConnect()
    chat.messages = [{ role: 'assistant', content: [{ type: 'text', text: 'kept' }] }]
    chat.runId = 'r1'
    expect([chat.messageLines, chat.streamingLine]).toEqual([[], null])
    await loadConnectionParts()
    expect(chat.messageLines.map((line) => [line.role, line.text])).toEqual([['assistant', 'kept']])
    expect(chat.streamingLine).toMatchObject({ streaming: true, key: 'streaming' })
  })

  it('that fail to load leave the lamp on error with the reason, and the next connect loads them', async () => {
    vi.doMock('../../src/stores/connectionCode', () => {
      throw new Error('the page server went away')
    })
    const { loadedConnectionParts, gateway } = await pageBeforeConnect()
    gateway.connect()
    await until(() => gateway.status === 'error', 'the failed connect')
    // The test runner words the failure its own way; the page shows whatever text the load failed with.
    expect(gateway.lastError).toEqual(expect.any(String))
    expect(loadedConnectionParts()).toBeNull()
    expect(FakeWebSocket.instances).toHaveLength(0)

    vi.doUnmock('../../src/stores/connectionCode')
    gateway.connect()
    await until(() => FakeWebSocket.instances.length === 1, 'the socket of the second connect')
    expect(loadedConnectionParts()).not.toBeNull()
  })
})
