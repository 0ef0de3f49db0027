import { createHash, createPublicKey, verify } from 'node:crypto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { base64UrlDecode } from '../../../src/lib/base64Url'
import { signDevicePayload } from '../../../src/lib/device'
import { GatewayClient } from '../../../src/lib/gateway/client'
import { FakeGateway, FakeWebSocket, settle, until } from '../../support/gateway'

// RFC 8032, test 2: a fixed key pair whose signatures every Ed25519 implementation agrees on.
const SECRET_HEX = '4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb'
const PUBLIC_HEX = '3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c'
const SECRET = Buffer.from(SECRET_HEX, 'hex').toString('base64url')
const PUBLIC = Buffer.from(PUBLIC_HEX, 'hex').toString('base64url')
const DEVICE_ID = createHash('sha256').update(Buffer.from(PUBLIC_HEX, 'hex')).digest('hex')
const NOW = 1_767_225_600_000
const SCOPES = 'operator.admin,operator.approvals,operator.pairing,operator.read,operator.write'

function storeIdentity(extra: Record<string, unknown> = {}): void {
  const record = { version: 1, deviceId: DEVICE_ID, publicKey: PUBLIC, privateKey: SECRET, createdAtMs: 1, ...extra }
  localStorage.setItem('tolvane-device-identity-v1', JSON.stringify(record))
}

/** Node's own Ed25519, as a second opinion on our signatures. */
function nodeVerifies(text: string, signature: string): boolean {
  const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: PUBLIC }, format: 'jwk' })
  return verify(null, Buffer.from(text, 'utf8'), key, Buffer.from(signature, 'base64url'))
}

async function connectWith(options: Partial<ConstructorParameters<typeof GatewayClient>[0]>, nonce = 'nonce-abc') {
  const gateway = new FakeGateway()
  const client = new GatewayClient({ url: 'ws://127.0.0.1:18789', ...options })
  client.start()
  const socket = FakeWebSocket.latest()
  socket.attach(gateway)
  socket.serverOpen()
  if (nonce) gateway.challenge(nonce)
  await until(() => gateway.requests.length > 0, 'the connect request')
  const connect = gateway.requests[0]!
  return { client, gateway, socket, connect, params: connect.params as Record<string, any> }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: NOW })
  vi.stubGlobal('WebSocket', FakeWebSocket)
  FakeWebSocket.reset()
  localStorage.clear()
  storeIdentity()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('device signature', () => {
  it('matches the RFC 8032 vector', async () => {
    const signature = await signDevicePayload(SECRET, 'r')
    expect(Buffer.from(base64UrlDecode(signature)).toString('hex')).toBe(
      '92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da' +
        '085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00',
    )
  })
})

describe('connect handshake', () => {
  it('signs the exact v3 text with the fixed key and clock and sends the exact parameters', async () => {
    const { params, connect } = await connectWith({ token: '  user-token ', password: 'pw' })
    const text = `v3|${DEVICE_ID}|openclaw-control-ui|webchat|operator|${SCOPES}|${NOW}|user-token|nonce-abc|linux|desktop`
    const signature = 'LsS7A4Espx1CEGrIUJoEng_HH2AmRF7xT-MOrgpoKzVwIMMnh9OLsRKLUkvQ3uknw9V8FGPXPtutE04P8lhNAQ'
    expect(nodeVerifies(text, signature)).toBe(true)
    expect(connect.method).toBe('connect')
    expect(JSON.stringify(params)).toBe(
      JSON.stringify({
        minProtocol: 3,
        maxProtocol: 3,
        client: {
          id: 'openclaw-control-ui',
          version: 'tolvane/0.8.4',
          platform: 'linux',
          deviceFamily: 'desktop',
          mode: 'webchat',
        },
        role: 'operator',
        scopes: SCOPES.split(','),
        device: { id: DEVICE_ID, publicKey: PUBLIC, signature, signedAt: NOW, nonce: 'nonce-abc' },
        caps: [],
        auth: { token: 'user-token', password: 'pw' },
        userAgent: navigator.userAgent,
        locale: navigator.language,
      }),
    )
  })

  it.each([
    ['a user token', { token: 't1' }, { token: 't1' }, 't1'],
    ['only a password', { password: ' pw ' }, { password: 'pw' }, ''],
    ['only the device token', { deviceToken: 'dt', token: '  ' }, { token: 'dt' }, ''],
    ['nothing', {}, undefined, ''],
  ])('with %s: auth and the signed token field', async (_name, options, auth, signedToken) => {
    const { params } = await connectWith({ clientMode: 'ui', ...options })
    expect(params.auth).toEqual(auth)
    expect('auth' in params).toBe(auth !== undefined)
    const text = `v3|${DEVICE_ID}|openclaw-control-ui|ui|operator|${SCOPES}|${NOW}|${signedToken}|nonce-abc|linux|desktop`
    expect(nodeVerifies(text, params.device.signature)).toBe(true)
  })

  it('sends connect without a nonce when no challenge comes within 28 s, and only once', async () => {
    const gateway = new FakeGateway()
    new GatewayClient({ url: 'ws://127.0.0.1:18789' }).start()
    const socket = FakeWebSocket.latest()
    socket.attach(gateway)
    socket.serverOpen()
    await vi.advanceTimersByTimeAsync(27_999)
    expect(gateway.requests).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await until(() => gateway.requests.length > 0)
    gateway.challenge('late')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(gateway.methods()).toEqual(['connect'])
    const params = gateway.requests[0]!.params as Record<string, any>
    expect(params.device.nonce).toBe('')
    const text = `v3|${DEVICE_ID}|openclaw-control-ui|webchat|operator|${SCOPES}|${NOW + 28_000}|||linux|desktop`
    expect(nodeVerifies(text, params.device.signature)).toBe(true)
  })

  it('ignores a challenge without a nonce and uses the next one', async () => {
    const gateway = new FakeGateway()
    new GatewayClient({ url: 'ws://127.0.0.1:18789' }).start()
    const socket = FakeWebSocket.latest()
    socket.attach(gateway)
    socket.serverOpen()
    gateway.event('connect.challenge', { nonce: '' })
    gateway.event('connect.challenge', {})
    await vi.advanceTimersByTimeAsync(1000)
    expect(gateway.requests).toEqual([])
    gateway.challenge('n2')
    await until(() => gateway.requests.length > 0)
    expect((gateway.requests[0]!.params as Record<string, any>).device.nonce).toBe('n2')
  })

  it('connects without a device when the web view has no subtle crypto', async () => {
    vi.stubGlobal('crypto', { getRandomValues: crypto.getRandomValues.bind(crypto) })
    const { params } = await connectWith({ token: 't' })
    expect(params).not.toHaveProperty('device')
    expect(params.auth).toEqual({ token: 't' })
  })

  it.each([
    ['a device token', 'issued-1', 'issued-1'],
    ['an empty device token', '', undefined],
  ])('a hello carrying %s stores %s with the identity', async (_name, issued, stored) => {
    const onHello = vi.fn()
    const gateway = new FakeGateway()
    gateway.hello = { type: 'hello-ok', auth: { deviceToken: issued } }
    new GatewayClient({ url: 'ws://127.0.0.1:18789', onHello }).start()
    FakeWebSocket.latest().attach(gateway)
    FakeWebSocket.latest().serverOpen()
    gateway.challenge()
    await until(() => onHello.mock.calls.length === 1, 'the hello')
    const record = () => JSON.parse(localStorage.getItem('tolvane-device-identity-v1')!)
    if (stored) await until(() => record().deviceToken === stored, 'the saved token')
    else await settle(50)
    expect(record()).toEqual({
      version: 1,
      deviceId: DEVICE_ID,
      publicKey: PUBLIC,
      privateKey: SECRET,
      createdAtMs: 1,
      ...(stored ? { deviceToken: stored } : {}),
    })
    expect(onHello).toHaveBeenCalledWith(gateway.hello)
  })
})
