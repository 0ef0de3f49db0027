// The page's connection to the OpenClaw gateway: one socket at a time (a browser WebSocket, or the native
// tunnel inside the application), the signed `connect` handshake on each socket, requests matched with
// their responses by id, and events handed to the owner.
//   new GatewayClient(options); start(); stop(); connected; request(method, params)
// The gateway connection store owns the page's one client; other code reaches it through that store.
import * as v from 'valibot'
import { generateRequestId } from './requestId'
import { loadOrCreateDeviceIdentity, saveDeviceToken, signDevicePayload, type DeviceIdentity } from '../device'
import { GatewayTunnelSocket } from '../tunnel'
import { GatewayRequestError } from './errors'
import { EventFrameSchema, ResponseFrameSchema, type GatewayEventFrame, type HelloPayload } from './frames'
import {
  DEFAULT_CLIENT_VERSION,
  buildConnectParams,
  buildDeviceAuthPayload,
  connectAuth,
  detectClientPlatform,
  nonBlank,
  type ClientMode,
  type ConnectDevice,
} from './handshake'
import { textOf } from '../errors'
import { isRecord } from '../isRecord'

export const CHALLENGE_TIMEOUT_MS = 28_000
export const RECONNECT_INITIAL_MS = 800
export const RECONNECT_FACTOR = 1.7
export const RECONNECT_MAX_MS = 15_000
const SOCKET_OPEN = 1

export interface GatewayCloseInfo {
  code: number
  reason: string
  error: GatewayRequestError | undefined
  /** Whether the client will try again on its own, after its backoff. */
  willRetry: boolean
}

export interface GatewayClientOptions {
  url: string
  token?: string | null
  password?: string | null
  deviceToken?: string | null
  clientVersion?: string
  clientMode?: ClientMode
  useNativeTunnel?: boolean
  onHello?: (hello: HelloPayload) => void
  onEvent?: (frame: GatewayEventFrame) => void
  onClose?: (info: GatewayCloseInfo) => void
}

/** The members the client reads of the open, message, close and error events. */
export interface GatewaySocketEvent {
  data?: unknown
  code?: number
  reason?: string
}

/** What the client needs of a socket; a browser WebSocket and GatewayTunnelSocket both fit. */
export interface GatewaySocket {
  readonly readyState: number
  send(text: string): void
  close(code?: number, reason?: string): void
  addEventListener(type: 'open' | 'message' | 'close' | 'error', listener: (event: GatewaySocketEvent) => void): void
}

interface Pending {
  resolve: (payload: unknown) => void
  reject: (error: Error) => void
}


function hasSubtleCrypto(): boolean {
  return typeof crypto !== 'undefined' && typeof crypto.subtle !== 'undefined' && crypto.subtle !== null
}

/** A refusal that more attempts cannot fix: the user has to pair the device or fix the credentials. */
function isTerminalHandshakeError(error: GatewayRequestError): boolean {
  const text = `${error.message} ${JSON.stringify(error.details ?? {})}`.toLowerCase()
  return ['pairing', 'unauthorized', 'password'].some((word) => text.includes(word))
}

export class GatewayClient {
  ws: GatewaySocket | null = null
  readonly pending = new Map<string, Pending>()
  closed = false
  connectNonce: string | null = null
  connectSent = false
  connectTimer: ReturnType<typeof setTimeout> | null = null
  backoffMs = RECONNECT_INITIAL_MS
  pendingConnectError: GatewayRequestError | undefined = undefined
  lastSeq: number | null = null
  deviceIdentityPromise: Promise<DeviceIdentity | null> | null = null
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null

  constructor(readonly options: GatewayClientOptions) {}

  get connected(): boolean {
    return this.ws !== null && this.ws.readyState === SOCKET_OPEN
  }

  start(): void {
    this.closed = false
    this.backoffMs = RECONNECT_INITIAL_MS
    this.cancelReconnect()
    this.deviceIdentityPromise = hasSubtleCrypto() ? loadOrCreateDeviceIdentity().catch(() => null) : null
    this.connect()
  }

  stop(): void {
    this.closed = true
    this.cancelReconnect()
    const socket = this.ws
    // A tunnelled socket reports its close before close() returns; its close handling runs first.
    socket?.close()
    if (this.ws === socket) this.ws = null
    this.deviceIdentityPromise = null
    this.pendingConnectError = undefined
    this.rejectAll(new Error('gateway client stopped'))
    this.clearConnectTimer()
  }

  request<T = unknown>(method: string, params?: unknown): Promise<T> {
    const socket = this.ws
    if (!socket || socket.readyState !== SOCKET_OPEN) return Promise.reject(new Error('gateway not connected'))
    const id = generateRequestId()
    const frame: Record<string, unknown> = { type: 'req', id, method }
    if (params !== undefined) frame.params = params
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (payload: unknown) => void, reject })
      socket.send(JSON.stringify(frame))
    })
  }

  private connect(): void {
    if (this.closed) return
    const { url, token, password } = this.options
    let socket: GatewaySocket
    if (this.options.useNativeTunnel) {
      // The device token never travels in the tunnel's query or header, only inside `connect`.
      socket = new GatewayTunnelSocket(url, { token: token ?? null, password: password ?? null })
    } else {
      try {
        socket = new WebSocket(url) as unknown as GatewaySocket
      } catch (error) {
        // An address the browser refuses outright reads like a connection that failed at once.
        const reason = textOf(error)
        queueMicrotask(() => {
          if (!this.closed && this.ws === null) this.options.onClose?.({ code: 1006, reason, error: undefined, willRetry: false })
        })
        return
      }
    }
    this.ws = socket
    socket.addEventListener('open', () => {
      if (this.ws === socket) this.onSocketOpen(socket)
    })
    socket.addEventListener('message', ({ data }) => {
      if (this.ws !== socket) return
      this.handleText(typeof data === 'string' ? data : data == null ? '' : String(data))
    })
    socket.addEventListener('error', () => {})
    socket.addEventListener('close', ({ code, reason }) => {
      this.handleClose(socket, typeof code === 'number' ? code : 1005, reason ?? '')
    })
    if (socket instanceof GatewayTunnelSocket) void socket.start()
  }

  private onSocketOpen(socket: GatewaySocket): void {
    this.connectNonce = null
    this.connectSent = false
    this.clearConnectTimer()
    this.connectTimer = setTimeout(() => {
      this.connectTimer = null
      void this.sendConnect(socket)
    }, CHALLENGE_TIMEOUT_MS)
  }

  private handleText(text: string): void {
    let parsed: unknown
    try {
      parsed = JSON.parse(text)
    } catch {
      return
    }
    if (!isRecord(parsed)) return
    if (parsed.type === 'event') this.handleEvent(parsed)
    else if (parsed.type === 'res') this.handleResponse(parsed)
  }

  private handleEvent(raw: Record<string, unknown>): void {
    const checked = v.safeParse(EventFrameSchema, raw)
    if (!checked.success) {
      console.warn('[tolvane] invalid gateway event frame', checked.issues)
      return
    }
    const frame = checked.output
    if (frame.event === 'connect.challenge') {
      const nonce = isRecord(frame.payload) ? frame.payload.nonce : undefined
      if (typeof nonce === 'string' && nonce !== '' && this.ws) {
        this.connectNonce = nonce
        this.clearConnectTimer()
        void this.sendConnect(this.ws)
      }
      return
    }
    if (typeof frame.seq === 'number') {
      if (this.lastSeq !== null && frame.seq > this.lastSeq + 1) {
        console.warn('[tolvane] gateway event seq gap', { expected: this.lastSeq + 1, received: frame.seq })
      }
      this.lastSeq = frame.seq
    }
    try {
      this.options.onEvent?.(frame)
    } catch (error) {
      console.error('[tolvane] onEvent error', error)
    }
  }

  private handleResponse(raw: Record<string, unknown>): void {
    const checked = v.safeParse(ResponseFrameSchema, raw)
    if (!checked.success) {
      console.warn('[tolvane] invalid gateway res frame', checked.issues)
      return
    }
    const frame = checked.output
    const entry = this.pending.get(frame.id)
    if (!entry) return
    this.pending.delete(frame.id)
    if (frame.ok) entry.resolve(frame.payload)
    else
      entry.reject(
        new GatewayRequestError(
          frame.error?.code ?? 'UNAVAILABLE',
          frame.error?.message ?? 'request failed',
          frame.error?.details,
        ),
      )
  }

  private handleClose(socket: GatewaySocket, code: number, reason: string): void {
    const error = this.pendingConnectError
    this.pendingConnectError = undefined
    // A socket that was already replaced (stop, then start) must not disturb its successor.
    const current = this.ws === socket || this.ws === null
    if (this.ws === socket) {
      this.ws = null
      this.clearConnectTimer()
    }
    if (current) this.rejectAll(new Error(`gateway closed (${code}): ${reason}`))
    const terminal = code === 4008 && error !== undefined && isTerminalHandshakeError(error)
    const willRetry = !this.closed && current && !terminal
    this.options.onClose?.({ code, reason, error, willRetry })
    // The owner may have stopped the client from its close handler.
    if (willRetry && !this.closed) this.scheduleReconnect()
  }

  private scheduleReconnect(): void {
    const delay = this.backoffMs
    this.backoffMs = Math.min(this.backoffMs * RECONNECT_FACTOR, RECONNECT_MAX_MS)
    this.cancelReconnect()
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null
      this.connect()
    }, delay)
  }

  private async sendConnect(socket: GatewaySocket): Promise<void> {
    if (this.connectSent || this.ws !== socket) return
    this.connectSent = true
    this.clearConnectTimer()
    const nonce = this.connectNonce ?? ''
    let hello: HelloPayload | undefined
    let failure: unknown
    try {
      hello = await this.performConnect(socket, nonce, false)
    } catch (error) {
      failure = error
    }
    const { token, password, deviceToken } = this.options
    if (
      hello === undefined &&
      failure instanceof GatewayRequestError &&
      failure.gatewayCode === 'AUTH_TOKEN_MISMATCH' &&
      nonBlank(deviceToken) !== undefined &&
      (nonBlank(token) !== undefined || nonBlank(password) !== undefined)
    ) {
      console.warn('[tolvane] AUTH_TOKEN_MISMATCH on user credentials, retrying with deviceToken')
      try {
        hello = await this.performConnect(socket, nonce, true)
      } catch (retryError) {
        console.error('[tolvane] deviceToken retry also failed', retryError)
      }
    }
    if (hello !== undefined) {
      this.onHello(hello)
      return
    }
    console.error('[tolvane] sendConnect failed', failure)
    // When the socket is already gone its own close has been (or is being) reported without this error.
    if (this.ws !== socket) return
    this.pendingConnectError =
      failure instanceof GatewayRequestError
        ? failure
        : new GatewayRequestError('CLIENT_ERROR', textOf(failure))
    socket.close(4008, 'connect failed')
  }

  private async performConnect(socket: GatewaySocket, nonce: string, deviceTokenOnly: boolean): Promise<HelloPayload> {
    let identity: DeviceIdentity | null = null
    if (hasSubtleCrypto()) {
      identity = (await this.deviceIdentityPromise) ?? null
      identity ??= await loadOrCreateDeviceIdentity().catch(() => null)
      if (!identity) throw new Error('device identity unavailable')
    }
    const clientMode = this.options.clientMode ?? 'webchat'
    const platform = detectClientPlatform()
    const { auth, signedToken } = connectAuth(this.options, deviceTokenOnly)
    let device: ConnectDevice | undefined
    if (identity) {
      const signedAt = Date.now()
      const text = buildDeviceAuthPayload({
        deviceId: identity.deviceId,
        clientMode,
        signedAtMs: signedAt,
        token: signedToken,
        nonce,
        platform,
      })
      const signature = await signDevicePayload(identity.privateKey, text)
      device = { id: identity.deviceId, publicKey: identity.publicKey, signature, signedAt, nonce }
    }
    const params = buildConnectParams({
      clientVersion: this.options.clientVersion ?? DEFAULT_CLIENT_VERSION,
      clientMode,
      platform,
      ...(device ? { device } : {}),
      ...(auth ? { auth } : {}),
    })
    if (this.ws !== socket || socket.readyState !== SOCKET_OPEN) {
      throw new Error('gateway closed before connect request')
    }
    const hello = await this.request<unknown>('connect', params)
    return isRecord(hello) ? hello : {}
  }

  private onHello(hello: HelloPayload): void {
    this.backoffMs = RECONNECT_INITIAL_MS
    this.pendingConnectError = undefined
    const auth = hello.auth
    const token = isRecord(auth) ? auth.deviceToken : undefined
    if (typeof token === 'string' && token !== '') {
      saveDeviceToken(token).catch((error: unknown) => console.error('[tolvane] failed to save deviceToken', error))
    }
    this.options.onHello?.(hello)
  }

  private rejectAll(error: Error): void {
    const entries = [...this.pending.values()]
    this.pending.clear()
    for (const entry of entries) entry.reject(error)
  }

  private clearConnectTimer(): void {
    if (this.connectTimer !== null) clearTimeout(this.connectTimer)
    this.connectTimer = null
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer)
    this.reconnectTimer = null
  }
}
