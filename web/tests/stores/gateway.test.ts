import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installBridge, removeBridge, type FakeBridge } from '../support/fakeBridge'
import {
  FakeGateway,
  FakeWebSocket,
  GatewayFailure,
  closeTunnelFromGateway,
  deferred,
  desktopWithGateway,
  settle,
  testCatalogue,
  until,
} from '../support/gateway'

// The store keeps page-wide state (the connect generation, the cached device token): fresh modules per test.
async function load() {
  vi.resetModules()
  const uiText = await import('../../src/lib/uiText')
  uiText.connectUiText(testCatalogue('en'))
  const gateway = await import('../../src/stores/gateway')
  const session = await import('../../src/stores/session')
  const links = await import('../../src/stores/storeLinks')
  setActivePinia(createPinia())
  return { ...gateway, ...session, ...links, store: gateway.useGatewayStore() }
}

const BACKEND_REQUEST = { requestId: 'req-7', clientId: 'gateway-client', clientMode: 'backend', scopes: ['operator.read', 'operator.write'] }

function tunnelOpens(bridge: FakeBridge) {
  return bridge.calls.filter((call) => call.key === 'gateway_tunnel_open')
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  localStorage.clear()
  FakeWebSocket.reset()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  removeBridge()
})

describe('connecting inside the application', () => {
  it('uses the stored address and token, starts the gateway, and connects in mode ui over the tunnel', async () => {
    const gateway = new FakeGateway()
    gateway.handlers['sessions.list'] = () => ({ sessions: [{ key: 'agent:main:main' }] })
    const bridge = installBridge(
      desktopWithGateway({ gateway, localConfig: { url: ' ws://localhost:18789 ', token: ' tok ', autoStartOpenClaw: true } }),
    )
    const { store } = await load()
    store.connect()
    expect(store.status).toBe('connecting')
    await until(() => store.status === 'connected', 'connected')

    expect(bridge.calls.find((c) => c.key === 'ensure_open_claw_gateway')?.args).toEqual({ wsUrl: 'ws://localhost:18789' })
    expect(tunnelOpens(bridge).map((c) => c.args)).toEqual([{ wsUrl: 'ws://localhost:18789', token: 'tok', password: null }])
    const connect = gateway.last('connect')!.params as Record<string, any>
    expect(connect.client.mode).toBe('ui')
    expect(connect.auth).toEqual({ token: 'tok' })
    expect(store.url).toBe('ws://localhost:18789')
    expect(store.helloInfo).toBe('Gateway 2026.5.7')
    expect(store.lastError).toBeNull()
    await until(() => gateway.methods().includes('sessions.list'), 'the session sync')
  })

  it('waits 400 ms after starting the gateway, and syncs sessions after the hello, 4 s and 20 s later', async () => {
    const gateway = new FakeGateway()
    const bridge = installBridge(desktopWithGateway({ gateway, ensure: () => ({ ok: true, started: true }) }))
    const { store } = await load()
    store.connect()
    await until(() => bridge.keys().includes('ensure_open_claw_gateway'))
    await settle(20)
    expect(tunnelOpens(bridge)).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(400)
    await until(() => store.status === 'connected', 'connected')
    const syncs = () => gateway.methods().filter((m) => m === 'sessions.list').length
    await until(() => syncs() === 1, 'the first sync')
    await vi.advanceTimersByTimeAsync(4000)
    await until(() => syncs() === 2, 'the sync 4 s later')
    await vi.advanceTimersByTimeAsync(16_000)
    await until(() => syncs() === 3, 'the sync 20 s later')
  })

  it.each([
    ['answers ok false', () => ({ ok: false, error: '未找到 openclaw 可执行文件' }), '未找到 openclaw 可执行文件'],
    [
      'rejects the call',
      () => {
        throw 'Command ensure_open_claw_gateway is not available in this build'
      },
      'Command ensure_open_claw_gateway is not available in this build',
    ],
  ])('ends in the error state when ensure_open_claw_gateway %s', async (_name, ensure, text) => {
    const bridge = installBridge(desktopWithGateway({ gateway: new FakeGateway(), ensure }))
    const { store } = await load()
    store.connect()
    await until(() => store.status !== 'connecting', 'the end of connecting')
    expect(store.status).toBe('error')
    expect(store.lastError).toBe(text)
    expect(tunnelOpens(bridge)).toHaveLength(0)
  })

  it('ignores the answer of a gateway start that a disconnect overtook', async () => {
    const started = deferred()
    const bridge = installBridge(desktopWithGateway({ gateway: new FakeGateway(), ensure: () => started.promise }))
    const { store } = await load()
    store.connect()
    await until(() => bridge.keys().includes('ensure_open_claw_gateway'))
    store.disconnect()
    started.resolve({ ok: true, started: true })
    await vi.advanceTimersByTimeAsync(1000)
    await settle(20)
    expect(store.status).toBe('disconnected')
    expect(store.client).toBeNull()
    expect(tunnelOpens(bridge)).toHaveLength(0)
  })

  it('only the newest of two quick connects installs a client', async () => {
    const gateway = new FakeGateway()
    const bridge = installBridge(desktopWithGateway({ gateway }))
    const { store } = await load()
    store.connect()
    store.connect()
    await until(() => store.status === 'connected', 'connected')
    await settle(20)
    expect(tunnelOpens(bridge)).toHaveLength(1)
    expect(gateway.methods().filter((m) => m === 'connect')).toHaveLength(1)
  })

  it('disconnect reports the tunnel close, clears the hello and ends disconnected', async () => {
    const bridge = installBridge(desktopWithGateway({ gateway: new FakeGateway() }))
    const { store } = await load()
    store.connect()
    await until(() => store.status === 'connected', 'connected')
    store.disconnect()
    expect(store.status).toBe('disconnected')
    expect(store.lastError).toBe('Disconnected (1000)')
    expect(store.helloInfo).toBeNull()
    expect(store.client).toBeNull()
    expect(bridge.keys()).toContain('gateway_tunnel_close')
  })
})

describe('connecting in a browser', () => {
  it('reads no settings, starts nothing, and connects to the default address in mode webchat with the device token', async () => {
    vi.stubGlobal('WebSocket', FakeWebSocket)
    const { store } = await load()
    const { saveDeviceToken, loadOrCreateDeviceIdentity } = await import('../../src/lib/device')
    await loadOrCreateDeviceIdentity()
    await saveDeviceToken('dev-tok')
    store.connect()
    await until(() => FakeWebSocket.instances.length === 1, 'the socket')
    const socket = FakeWebSocket.latest()
    expect(socket.url).toBe('ws://127.0.0.1:18789')
    const gateway = socket.attach(new FakeGateway())
    socket.serverOpen()
    gateway.challenge()
    await until(() => store.status === 'connected', 'connected')
    const connect = gateway.last('connect')!.params as Record<string, any>
    expect(connect.client.mode).toBe('webchat')
    expect(connect.auth).toEqual({ token: 'dev-tok' })
    expect(store.url).toBe('ws://127.0.0.1:18789')
  })
})

describe('closes', () => {
  async function connectedInApp(gateway = new FakeGateway()) {
    const bridge = installBridge(desktopWithGateway({ gateway }))
    const loaded = await load()
    loaded.store.connect()
    await until(() => loaded.store.status === 'connected', 'connected')
    return { ...loaded, bridge, gateway }
  }

  it('reconnects 3 s after a gateway restart, without an error text', async () => {
    const { store, bridge } = await connectedInApp()
    closeTunnelFromGateway(bridge, 1012, 'service restart')
    expect(store.status).toBe('connecting')
    expect(store.lastError).toBeNull()
    expect(store.helloInfo).toBeNull()
    await vi.advanceTimersByTimeAsync(2999)
    expect(tunnelOpens(bridge)).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await until(() => store.status === 'connected', 'connected again')
    expect(tunnelOpens(bridge)).toHaveLength(2)
  })

  it('a disconnect in between makes the restart timer do nothing', async () => {
    const { store, bridge } = await connectedInApp()
    closeTunnelFromGateway(bridge, 1000, 'Service Restart')
    store.disconnect()
    await vi.advanceTimersByTimeAsync(5000)
    await settle(20)
    expect(store.status).toBe('disconnected')
    expect(tunnelOpens(bridge)).toHaveLength(1)
  })

  it.each([
    ['a reason', 1006, 'websocket error', 'Disconnected (1006): websocket error'],
    ['no reason', 1005, '  ', 'Disconnected (1005)'],
    ['a reason about pairing', 1008, 'pairing required', 'Disconnected (1008): pairing required — On the gateway host run: openclaw devices list / openclaw devices approve <id>'],
  ])('any other close with %s ends in error', async (_name, code, reason, text) => {
    const { store, bridge } = await connectedInApp()
    closeTunnelFromGateway(bridge, code, reason)
    expect(store.status).toBe('error')
    expect(store.lastError).toBe(text)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(tunnelOpens(bridge)).toHaveLength(1)
  })

  it('a refused handshake shows the gateway message with the pairing hint', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const gateway = new FakeGateway()
    gateway.handlers.connect = () => {
      throw new GatewayFailure('NOT_PAIRED', 'device pairing required')
    }
    installBridge(desktopWithGateway({ gateway }))
    const { store } = await load()
    store.connect()
    await until(() => store.status === 'error', 'the error')
    expect(store.lastError).toBe(
      'Disconnected (4008): device pairing required — On the gateway host run: openclaw devices list / openclaw devices approve <id>',
    )
  })

  it('forgets a device token the gateway refused, so the next connect sends no auth', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.stubGlobal('WebSocket', FakeWebSocket)
    const { store } = await load()
    const device = await import('../../src/lib/device')
    await device.loadOrCreateDeviceIdentity()
    await device.saveDeviceToken('old-token')

    store.connect()
    await until(() => FakeWebSocket.instances.length === 1)
    let socket = FakeWebSocket.latest()
    let gateway = socket.attach(new FakeGateway())
    socket.serverOpen()
    gateway.challenge()
    await until(() => store.status === 'connected')
    expect((gateway.last('connect')!.params as Record<string, any>).auth).toEqual({ token: 'old-token' })
    socket.serverClose(1008, 'device token revoked')
    expect(store.status).toBe('error')
    await until(() => !JSON.parse(localStorage.getItem('tolvane-device-identity-v1')!).deviceToken, 'the token to go')

    store.connect()
    await until(() => FakeWebSocket.instances.length === 2)
    socket = FakeWebSocket.latest()
    gateway = socket.attach(new FakeGateway())
    socket.serverOpen()
    gateway.challenge()
    await until(() => store.status === 'connected')
    expect(gateway.last('connect')!.params).not.toHaveProperty('auth')
  })
})

describe('backend pairing repair', () => {
  it('finds the backend request after the hello, approves it, and says so', async () => {
    const gateway = new FakeGateway()
    gateway.handlers['device.pair.list'] = () => ({
      pending: [{ requestId: 'other', clientId: 'openclaw-control-ui', clientMode: 'ui', scopes: ['operator.write'] }, BACKEND_REQUEST],
    })
    installBridge(desktopWithGateway({ gateway }))
    const { store } = await load()
    store.connect()
    await until(() => store.pendingBackendPairingRepair !== null, 'the pending request')
    expect(store.pendingBackendPairingRepair).toEqual(BACKEND_REQUEST)

    await expect(store.approvePendingBackendPairingRepair()).resolves.toBe(true)
    expect(gateway.last('device.pair.approve')!.params).toEqual({ requestId: 'req-7' })
    expect(store.pendingBackendPairingRepair).toBeNull()
    expect(store.helloInfo).toBe('Approved the OpenClaw backend pairing upgrade. Retry the approval you just submitted.')
    await expect(store.approvePendingBackendPairingRepair()).resolves.toBe(false)
  })

  it('ignores requests of other clients and reports a failed approval', async () => {
    const gateway = new FakeGateway()
    let pending: unknown[] = [{ requestId: 'x', clientId: 'gateway-client', clientMode: 'backend', scopes: ['operator.read'] }]
    gateway.handlers['device.pair.list'] = () => ({ pending })
    gateway.handlers['device.pair.approve'] = () => {
      throw new GatewayFailure('FORBIDDEN', 'not allowed')
    }
    installBridge(desktopWithGateway({ gateway }))
    const { store } = await load()
    store.connect()
    await until(() => gateway.methods().includes('device.pair.list'), 'the pairing check')
    await settle(10)
    expect(store.pendingBackendPairingRepair).toBeNull()

    pending = [BACKEND_REQUEST]
    await vi.advanceTimersByTimeAsync(15_000)
    await until(() => store.pendingBackendPairingRepair !== null, 'the poll')
    await expect(store.approvePendingBackendPairingRepair()).resolves.toBe(false)
    expect(store.lastError).toBe('not allowed')
    expect(store.backendPairingRepairBusy).toBe(false)
  })
})

describe('scheduled connect', () => {
  it('only the second of two schedules fires, between minMs and maxMs', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5)
    const { scheduleGatewayConnect } = await load()
    const store = { connect: vi.fn() }
    scheduleGatewayConnect(store)
    await vi.advanceTimersByTimeAsync(1000)
    scheduleGatewayConnect(store, { minMs: 100, maxMs: 300 })
    await vi.advanceTimersByTimeAsync(199)
    expect(store.connect).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(store.connect).toHaveBeenCalledOnce()
  })
})

describe('event routing', () => {
  function fakeLinks() {
    const chat = {
      sending: false,
      runId: null as string | null,
      streamText: null as string | null,
      flashingSessionKeys: [] as string[],
      lastError: null as string | null,
      loadHistory: vi.fn(async () => {}),
      abortIfStreaming: vi.fn(async () => {}),
      handleGatewayEvent: vi.fn(),
      scheduleDebouncedSilentHistoryFromGateway: vi.fn(),
      noteBackgroundAgentActivity: vi.fn(),
      refreshOpenClawModelPicker: vi.fn(async () => {}),
    }
    const toolTimeline = { ingest: vi.fn(), clear: vi.fn() }
    const approvalStore = { addPending: vi.fn(), removePending: vi.fn(), setRecentNotice: vi.fn() }
    const parse = vi.fn((payload: Record<string, unknown>) => (payload.id ? { id: payload.id } : null))
    return { chat, toolTimeline, approvalStore, parse }
  }

  async function routing() {
    const gateway = new FakeGateway()
    gateway.handlers['sessions.list'] = () => ({ sessions: [{ key: 'agent:main:main' }, { key: 'agent:main:other' }] })
    installBridge(desktopWithGateway({ gateway }))
    const loaded = await load()
    const fakes = fakeLinks()
    loaded.setStoreLinks({
      chat: async () => fakes.chat,
      toolTimeline: async () => fakes.toolTimeline,
      approval: async () => ({ store: fakes.approvalStore, parseExecApprovalRequestedPayload: fakes.parse }),
    })
    loaded.store.connect()
    await until(() => loaded.store.status === 'connected')
    const sessions = loaded.useSessionStore()
    await until(() => sessions.activeSessionKey === 'agent:main:main', 'the first refresh')
    // Past the pairing re-check that follows every hello.
    await vi.advanceTimersByTimeAsync(1500)
    await settle(10)
    return { ...loaded, ...fakes, gateway, sessions }
  }

  it('hands every event to the chat store and the tool timeline, in order', async () => {
    const { gateway, chat, toolTimeline } = await routing()
    gateway.event('chat', { sessionKey: 'agent:main:main', state: 'delta' })
    gateway.event('tick', {})
    await settle(10)
    expect(chat.handleGatewayEvent.mock.calls.map(([frame]) => frame.event)).toEqual(['chat', 'tick'])
    expect(toolTimeline.ingest.mock.calls.map(([frame]) => frame.event)).toEqual(['chat', 'tick'])
  })

  it('queues a parsed approval request and confirms a resolution with a notice and pairing checks', async () => {
    const { gateway, approvalStore, parse } = await routing()
    gateway.event('exec.approval.requested', { id: 'abcdef123456' })
    gateway.event('exec.approval.requested', { nothing: true })
    gateway.event('exec.approval.requested', 'not an object')
    await settle(10)
    expect(parse).toHaveBeenCalledTimes(2)
    expect(approvalStore.addPending.mock.calls).toEqual([[{ id: 'abcdef123456' }]])

    const checks = () => gateway.methods().filter((m) => m === 'device.pair.list').length
    const before = checks()
    gateway.event('exec.approval.resolved', { id: '   ', decision: 'deny' })
    await settle(10)
    await vi.advanceTimersByTimeAsync(1200)
    await settle(10)
    expect(approvalStore.removePending).not.toHaveBeenCalled()
    expect(checks()).toBe(before)

    gateway.event('exec.approval.resolved', { id: ' abcdef123456 ', decision: 'allow-once' })
    gateway.event('exec.approval.resolved', { id: 'zz', decision: 'maybe' })
    await settle(10)
    expect(approvalStore.removePending.mock.calls).toEqual([['abcdef123456'], ['zz']])
    expect(approvalStore.setRecentNotice.mock.calls).toEqual([['Allowed once (abcdef12)', 3200]])
    await vi.advanceTimersByTimeAsync(1200)
    await settle(10)
    expect(checks()).toBe(before + 4)
  })

  it('follows agent activity: another idle session is selected, the active one syncs unless it is a tool step', async () => {
    const { gateway, chat, sessions } = await routing()
    chat.loadHistory.mockClear()
    gateway.event('agent', { sessionKey: 'agent:main:main', stream: 'tool', data: { phase: 'start' } })
    gateway.event('agent', { sessionKey: 'agent:main:main', stream: 'tool', data: { phase: 'result' } })
    gateway.event('agent', { stream: 'assistant' })
    await settle(10)
    expect(chat.scheduleDebouncedSilentHistoryFromGateway.mock.calls).toEqual([['agent']])

    chat.sending = true
    gateway.event('agent', { sessionKey: 'agent:main:busy' })
    await settle(10)
    expect(sessions.activeSessionKey).toBe('agent:main:main')

    chat.sending = false
    gateway.event('agent', { sessionKey: 'agent:main:other' })
    // The switch loads its store lazily, which can take more than a few turns under load.
    await vi.waitFor(() => {
      expect(sessions.activeSessionKey).toBe('agent:main:other')
      expect(chat.loadHistory).toHaveBeenCalled()
    })
    expect(chat.noteBackgroundAgentActivity.mock.calls).toEqual([['agent:main:busy'], ['agent:main:other']])
  })

  it('a refresh on sessions.changed that switches nothing is followed by a silent history load', async () => {
    const { gateway, chat } = await routing()
    chat.loadHistory.mockClear()
    gateway.event('sessions.changed', {})
    await until(() => chat.loadHistory.mock.calls.length === 1, 'the silent load')
    expect(chat.loadHistory).toHaveBeenCalledWith({ silent: true })
  })
})

describe('agentEventNeedsHistorySync', () => {
  it.each([
    [null, true],
    [[1], true],
    [{}, true],
    [{ stream: 'assistant' }, true],
    [{ stream: 'tool' }, false],
    [{ stream: 'tool', data: { phase: 'update' } }, false],
    [{ stream: 'tool', data: [{ phase: 'result' }] }, false],
    [{ stream: 'tool', data: { phase: 'result' } }, true],
  ])('%j → %s', async (payload, expected) => {
    const { agentEventNeedsHistorySync } = await import('../../src/stores/gateway')
    expect(agentEventNeedsHistorySync(payload)).toBe(expected)
  })
})
