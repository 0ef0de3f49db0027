import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CONNECT_TIME_LIMIT_MS } from '../../src/lib/gateway/connectionMoments'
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
  const { installGatewayRoutes } = await import('../../src/gatewayRoutes')
  setActivePinia(createPinia())
  installGatewayRoutes()
  return { ...gateway, ...session, store: gateway.useGatewayStore() }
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

describe('showing the address before any connect', () => {
  // Making the device identity costs the page tens of megabytes it keeps; the address shown in the
  // header never needs it, only a connect does.
  it.each([
    ['in a browser', null, 'ws://127.0.0.1:20345'],
    ['inside the application', { url: 'ws://127.0.0.1:18790' }, 'ws://127.0.0.1:18790'],
  ])('%s it resolves the address without making a device identity', async (_, localConfig, shown) => {
    localStorage.setItem('tolvane-gateway-url', 'ws://127.0.0.1:20345')
    const bridge = localConfig ? installBridge(desktopWithGateway({ gateway: new FakeGateway(), localConfig })) : null
    const { store } = await load()
    await until(() => store.url === shown, 'the address')
    await settle()
    expect(localStorage.getItem('tolvane-device-identity-v1')).toBeNull()
    expect(bridge?.calls.filter((call) => call.key.startsWith('tolvane_kv_set')) ?? []).toEqual([])
  })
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

  it('connects to a loopback address stored for browser runs, which the desktop app ignores', async () => {
    vi.stubGlobal('WebSocket', FakeWebSocket)
    localStorage.setItem('tolvane-gateway-url', 'ws://127.0.0.1:20345')
    const { store } = await load()
    store.connect()
    await until(() => FakeWebSocket.instances.length === 1, 'the socket')
    expect(FakeWebSocket.latest().url).toBe('ws://127.0.0.1:20345')
    store.disconnect()

    const bridge = installBridge(desktopWithGateway({ gateway: new FakeGateway() }))
    store.connect()
    await until(() => tunnelOpens(bridge).length === 1, 'the tunnel')
    expect(tunnelOpens(bridge)[0]!.args.wsUrl).toBe('ws://127.0.0.1:18789')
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
    ['a reason', 1006, 'websocket error', 'Disconnected (1006): websocket error — retrying…'],
    ['no reason', 1005, '  ', 'Disconnected (1005) — retrying…'],
    ['a reason about pairing', 1008, 'pairing required', 'Disconnected (1008): pairing required — On the gateway host run: openclaw devices list / openclaw devices approve <id> — retrying…'],
  ])('any other close with %s shows the error and reconnects on the client’s backoff', async (_name, code, reason, text) => {
    const { store, bridge } = await connectedInApp()
    closeTunnelFromGateway(bridge, code, reason)
    expect(store.status).toBe('error')
    expect(store.lastError).toBe(text)
    await vi.advanceTimersByTimeAsync(799)
    expect(tunnelOpens(bridge)).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await until(() => store.status === 'connected', 'connected again')
    expect(tunnelOpens(bridge)).toHaveLength(2)
    expect(store.lastError).toBeNull()
    expect(store.client?.connected).toBe(true)
  })

  it('keeps trying while the gateway is away, ever more slowly, and stops when switched off', async () => {
    const { store, bridge } = await connectedInApp()
    closeTunnelFromGateway(bridge, 1006, 'gone')
    // Each later attempt is closed at once, as while nothing listens.
    for (const wait of [800, 1360]) {
      await vi.advanceTimersByTimeAsync(wait)
      closeTunnelFromGateway(bridge, 1006, 'refused')
      expect(store.status).toBe('error')
    }
    expect(tunnelOpens(bridge)).toHaveLength(3)
    store.disconnect()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(tunnelOpens(bridge)).toHaveLength(3)
    expect(store.status).toBe('disconnected')
  })

  it('gives up with a clear error when the gateway takes the connection and never answers', async () => {
    vi.stubGlobal('WebSocket', FakeWebSocket)
    const { store } = await load()
    store.connect()
    await until(() => FakeWebSocket.instances.length === 1, 'the socket')
    FakeWebSocket.latest().serverOpen()
    await vi.advanceTimersByTimeAsync(CONNECT_TIME_LIMIT_MS - 1)
    expect(store.status).toBe('connecting')
    await vi.advanceTimersByTimeAsync(1)
    expect(store.status).toBe('error')
    expect(store.lastError).toBe(
      'No answer from the gateway at ws://127.0.0.1:18789 within 45 s — click the switch to try again',
    )
    expect(store.client).toBeNull()
    await vi.advanceTimersByTimeAsync(120_000)
    expect(FakeWebSocket.instances).toHaveLength(1)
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

  it.each(['connected', 'connecting'] as const)('keeps a connection that is %s by the time it fires', async (status) => {
    const { scheduleGatewayConnect } = await load()
    const store = { connect: vi.fn(), status: 'disconnected' as string }
    scheduleGatewayConnect(store as Parameters<typeof scheduleGatewayConnect>[0], { minMs: 100, maxMs: 100 })
    store.status = status
    await vi.advanceTimersByTimeAsync(200)
    expect(store.connect).not.toHaveBeenCalled()
  })
})
