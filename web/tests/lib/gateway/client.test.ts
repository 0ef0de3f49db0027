import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { GatewayClient, type GatewayClientOptions } from '../../../src/lib/gateway/client'
import { GatewayRequestError } from '../../../src/lib/gateway/errors'
import { FakeGateway, FakeWebSocket, GatewayFailure, settle, until } from '../../support/gateway'

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.stubGlobal('WebSocket', FakeWebSocket)
  FakeWebSocket.reset()
  localStorage.clear()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

interface Harness {
  client: GatewayClient
  gateway: FakeGateway
  socket: FakeWebSocket
  events: unknown[]
  closes: Array<{ code: number; reason: string; error: GatewayRequestError | undefined }>
  hellos: unknown[]
}

/** A started client on a fake socket; `connected` waits for the hello. */
async function harness(options: Partial<GatewayClientOptions> = {}, gateway = new FakeGateway()): Promise<Harness> {
  const events: unknown[] = []
  const closes: Harness['closes'] = []
  const hellos: unknown[] = []
  const client = new GatewayClient({
    url: 'ws://127.0.0.1:18789',
    onEvent: (frame) => events.push(frame),
    onClose: (info) => closes.push(info),
    onHello: (hello) => hellos.push(hello),
    ...options,
  })
  client.start()
  const socket = FakeWebSocket.latest()
  socket.attach(gateway)
  socket.serverOpen()
  gateway.challenge()
  return { client, gateway, socket, events, closes, hellos }
}

async function connected(options: Partial<GatewayClientOptions> = {}): Promise<Harness> {
  const h = await harness(options)
  await until(() => h.hellos.length === 1, 'the hello')
  h.gateway.requests.length = 0
  return h
}

describe('requests', () => {
  it('rejects at once while not connected and sends nothing', async () => {
    const client = new GatewayClient({ url: 'ws://127.0.0.1:18789' })
    await expect(client.request('sessions.list', {})).rejects.toThrow('gateway not connected')
  })

  it('matches responses by id in whatever order they come', async () => {
    const h = await connected()
    h.gateway.autoAnswer = false
    const first = h.client.request('a', { n: 1 })
    const second = h.client.request('b')
    await vi.waitFor(() => expect(h.gateway.requests).toHaveLength(2))
    const [ra, rb] = h.gateway.requests
    expect(JSON.parse(h.socket.sent.at(-1)!)).toEqual({ type: 'req', id: rb!.id, method: 'b' })
    h.gateway.respond(rb!.id, { ok: true, payload: 'B' })
    h.gateway.respond(ra!.id, { ok: true })
    await expect(second).resolves.toBe('B')
    await expect(first).resolves.toBeUndefined()
  })

  it.each([
    ['a failure without error', {}, 'UNAVAILABLE', 'request failed', undefined],
    ['a failure with error', { error: { code: 'NOT_FOUND', message: 'no session', details: { k: 1 } } }, 'NOT_FOUND', 'no session', { k: 1 }],
  ])('rejects %s with a GatewayRequestError', async (_name, body, code, message, details) => {
    const h = await connected()
    h.gateway.autoAnswer = false
    const pending = h.client.request('x')
    h.gateway.respond(h.gateway.requests[0]!.id, { ok: false, ...body })
    const error = (await pending.catch((e: unknown) => e)) as GatewayRequestError
    expect(error).toBeInstanceOf(GatewayRequestError)
    expect(error).toMatchObject({ name: 'GatewayRequestError', gatewayCode: code, message, details })
  })

  it('drops an invalid response, which then stays pending until the socket closes', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const h = await connected()
    h.gateway.autoAnswer = false
    const pending = h.client.request('x')
    let settled = false
    pending.catch(() => {}).finally(() => (settled = true))
    h.gateway.respond(h.gateway.requests[0]!.id, { ok: true, error: null })
    await settle(5)
    expect(settled).toBe(false)
    expect(warn).toHaveBeenCalledWith('[tolvane] invalid gateway res frame', expect.any(Array))

    h.socket.serverClose(1006, 'bye')
    await expect(pending).rejects.toThrow('gateway closed (1006): bye')
    // A late answer after the flush changes nothing.
    expect(() => h.gateway.respond(h.gateway.requests[0]!.id, { ok: true })).not.toThrow()
  })

  it('ignores text that is not a JSON object and frames of other types', async () => {
    const h = await connected()
    for (const text of ['not json', '[1,2]', '"x"', '{"type":"hello"}']) h.socket.serverSend(text)
    expect(h.events).toEqual([])
  })

  it('stop rejects what is pending and opens nothing later', async () => {
    const h = await connected()
    h.gateway.autoAnswer = false
    const pending = h.client.request('x')
    h.client.stop()
    await expect(pending).rejects.toThrow('gateway client stopped')
    expect(h.socket.closedWith).toEqual({})
    h.socket.serverClose(1005)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(FakeWebSocket.instances).toHaveLength(1)
    expect(h.client.connected).toBe(false)
  })
})

describe('events', () => {
  it('reports seq gaps once, keeps order, and leaves out the challenge', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const h = await connected()
    h.gateway.event('tick', { n: 1 }, 1)
    h.gateway.event('tick', { n: 2 }, 2)
    h.gateway.challenge('again')
    h.gateway.event('chat', { n: 3 })
    h.gateway.event('tick', { n: 5 }, 5)
    expect(h.events.map((e) => (e as { payload: { n: number } }).payload.n)).toEqual([1, 2, 3, 5])
    expect(warn.mock.calls).toEqual([['[tolvane] gateway event seq gap', { expected: 3, received: 5 }]])
    expect(h.client.lastSeq).toBe(5)
  })

  it('drops an event whose seq is a text', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const h = await connected()
    h.socket.serverSend(JSON.stringify({ type: 'event', event: 'tick', seq: '7' }))
    h.socket.serverSend(JSON.stringify({ type: 'event', event: 'tick', seq: null }))
    expect(h.events).toEqual([])
    expect(h.client.lastSeq).toBeNull()
  })

  it('survives a throwing event handler', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    let calls = 0
    const h = await connected({
      onEvent: () => {
        calls += 1
        throw new Error('boom')
      },
    })
    h.gateway.event('a')
    h.gateway.event('b')
    expect(calls).toBe(2)
    expect(error).toHaveBeenCalledWith('[tolvane] onEvent error', expect.any(Error))
  })
})

describe('refused handshake and reconnects', () => {
  function refusing(failure: GatewayFailure): FakeGateway {
    const gateway = new FakeGateway()
    gateway.handlers.connect = () => {
      throw failure
    }
    return gateway
  }

  it.each([
    ['pairing in the message', new GatewayFailure('NOT_PAIRED', 'Device PAIRING required')],
    ['unauthorized in the details', new GatewayFailure('X', 'no', { reason: 'Unauthorized' })],
    ['password in the message', new GatewayFailure('X', 'bad password')],
  ])('with %s: close 4008 with the error, and no reconnect', async (_name, failure) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const h = await harness({}, refusing(failure))
    await until(() => h.socket.closedWith !== null, 'the close')
    expect(h.socket.closedWith).toEqual({ code: 4008, reason: 'connect failed' })
    h.socket.serverClose(4008, 'connect failed')
    expect(h.closes).toHaveLength(1)
    expect(h.closes[0]!.error).toBeInstanceOf(GatewayRequestError)
    expect(h.closes[0]!.error).toMatchObject({ gatewayCode: failure.code, message: failure.message })
    await vi.advanceTimersByTimeAsync(60_000)
    expect(FakeWebSocket.instances).toHaveLength(1)
  })

  it('backs off 800 ms × 1.7 up to 15 s after other refusals, and a hello resets it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const gateway = refusing(new GatewayFailure('UNAVAILABLE', 'starting'))
    const h = await harness({}, gateway)
    // Timers count whole milliseconds: 3,930.4 ms fires at 3,930.
    for (const delay of [800, 1360, 2312, 3930, 6681, 11358, 15000, 15000]) {
      const socket = FakeWebSocket.latest()
      await until(() => socket.closedWith !== null, 'the refusal')
      socket.serverClose(4008, 'connect failed')
      const count = FakeWebSocket.instances.length
      await vi.advanceTimersByTimeAsync(delay - 1)
      expect(FakeWebSocket.instances).toHaveLength(count)
      await vi.advanceTimersByTimeAsync(1)
      expect(FakeWebSocket.instances).toHaveLength(count + 1)
      const next = FakeWebSocket.latest()
      next.attach(gateway)
      next.serverOpen()
      gateway.challenge()
    }
    expect(h.client.backoffMs).toBe(15000)

    delete gateway.handlers.connect
    await until(() => h.hellos.length === 1, 'the hello')
    expect(h.client.backoffMs).toBe(800)
  })

  it('retries once with the device token alone after AUTH_TOKEN_MISMATCH on user credentials', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const gateway = new FakeGateway()
    gateway.handlers.connect = (params) => {
      if ((params.auth as { token?: string }).token !== 'device-tok') throw new GatewayFailure('AUTH_TOKEN_MISMATCH', 'token mismatch')
      return { type: 'hello-ok' }
    }
    const h = await harness({ token: 'stale', deviceToken: 'device-tok' }, gateway)
    await until(() => h.hellos.length === 1, 'the hello')
    const [first, retry] = gateway.requests
    expect(first!.params.auth).toEqual({ token: 'stale' })
    expect(retry!.params.auth).toEqual({ token: 'device-tok' })
    expect((retry!.params.device as { nonce: string }).nonce).toBe((first!.params.device as { nonce: string }).nonce)
  })

  it('reports a failed retry with the first failure', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const gateway = new FakeGateway()
    let attempt = 0
    gateway.handlers.connect = () => {
      attempt += 1
      throw new GatewayFailure(attempt === 1 ? 'AUTH_TOKEN_MISMATCH' : 'DEVICE_AUTH_INVALID', `attempt ${attempt}`)
    }
    const h = await harness({ password: 'pw', deviceToken: 'dt' }, gateway)
    await until(() => h.socket.closedWith !== null, 'the close')
    h.socket.serverClose(4008, 'connect failed')
    expect(h.closes[0]!.error).toMatchObject({ gatewayCode: 'AUTH_TOKEN_MISMATCH', message: 'attempt 1' })
    expect(error).toHaveBeenCalledWith('[tolvane] deviceToken retry also failed', expect.anything())
  })

  it('wraps a failure of its own as CLIENT_ERROR', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem('tolvane-device-identity-v1', '{broken')
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota')
    })
    const h = await harness()
    await until(() => h.socket.closedWith !== null, 'the close')
    h.socket.serverClose(4008, 'connect failed')
    expect(h.closes[0]!.error).toMatchObject({ gatewayCode: 'CLIENT_ERROR', message: 'device identity unavailable' })
  })
})
