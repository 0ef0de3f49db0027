// Test doubles for the gateway side: a protocol-level fake gateway, a browser WebSocket stand-in, a desktop
// bridge that carries the fake gateway through the tunnel commands, and the catalogue texts the gateway
// code shows.
import { createI18n } from 'vue-i18n'
import { FakeBridge } from './fakeBridge'

export interface Deferred<T> {
  promise: Promise<T>
  resolve(value: T): void
  reject(reason: unknown): void
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const realSetImmediate = globalThis.setImmediate
const realHrtime = process.hrtime.bigint.bind(process.hrtime)
const realNow = (): number => Number(realHrtime() / 1_000_000n)

/**
 * Lets pending promises and crypto work settle until the condition holds, without moving fake clocks
 * (WebCrypto answers from Node's thread pool, which no fake timer controls).
 */
export async function until(condition: () => boolean, what = 'condition'): Promise<void> {
  // Bounded by real time, not turns: on a loaded machine crypto can take many thousands of turns.
  const deadline = realNow() + 10_000
  while (realNow() < deadline) {
    if (condition()) return
    await new Promise((resolve) => realSetImmediate(resolve))
  }
  if (condition()) return
  throw new Error(`timed out waiting for ${what}`)
}

/** Settles everything that is only waiting for promises or crypto (a few thousand event-loop turns). */
export async function settle(rounds = 200): Promise<void> {
  for (let round = 0; round < rounds; round += 1) await new Promise((resolve) => realSetImmediate(resolve))
}

export class GatewayFailure {
  constructor(
    readonly code: string,
    readonly message: string,
    readonly details?: unknown,
  ) {}
}

export interface ReceivedRequest {
  id: string
  method: string
  params: Record<string, unknown>
}

type Handler = (params: Record<string, unknown>) => unknown

/** Speaks the gateway side of protocol 3: challenge, connect, requests, events. */
export class FakeGateway {
  readonly requests: ReceivedRequest[] = []
  handlers: Record<string, Handler> = {}
  hello: Record<string, unknown> = {
    type: 'hello-ok',
    protocol: 3,
    server: { version: '2026.5.7', connId: 'c1' },
    snapshot: { sessionDefaults: { mainSessionKey: 'agent:main:main' } },
  }
  /** When false, requests are recorded but not answered (answer them with `respond`). */
  autoAnswer = true
  send: (text: string) => void = () => {}

  challenge(nonce = 'nonce-1'): void {
    this.event('connect.challenge', { nonce, ts: 1 })
  }

  event(event: string, payload?: unknown, seq?: number): void {
    const frame: Record<string, unknown> = { type: 'event', event }
    if (payload !== undefined) frame.payload = payload
    if (seq !== undefined) frame.seq = seq
    this.send(JSON.stringify(frame))
  }

  receive(text: string): void {
    const frame = JSON.parse(text) as { type: string; id: string; method: string; params?: Record<string, unknown> }
    if (frame.type !== 'req') return
    const request = { id: frame.id, method: frame.method, params: frame.params ?? {} }
    this.requests.push(request)
    if (this.autoAnswer) this.answer(request)
  }

  answer(request: ReceivedRequest): void {
    const handler = this.handlers[request.method] ?? (request.method === 'connect' ? () => this.hello : () => ({}))
    try {
      const payload = handler(request.params)
      this.respond(request.id, { ok: true, payload })
    } catch (failure) {
      if (!(failure instanceof GatewayFailure)) throw failure
      const error: Record<string, unknown> = { code: failure.code, message: failure.message }
      if (failure.details !== undefined) error.details = failure.details
      this.respond(request.id, { ok: false, error })
    }
  }

  respond(id: string, body: Record<string, unknown>): void {
    this.send(JSON.stringify({ type: 'res', id, ...body }))
  }

  methods(): string[] {
    return this.requests.map((request) => request.method)
  }

  last(method: string): ReceivedRequest | undefined {
    return [...this.requests].reverse().find((request) => request.method === method)
  }
}

type SocketListener = (event: { type: string; data?: unknown; code?: number; reason?: string }) => void

/** Stands in for the browser WebSocket; the test drives open, messages and close. */
export class FakeWebSocket {
  static readonly instances: FakeWebSocket[] = []
  static readonly CONNECTING = 0
  static readonly OPEN = 1
  static readonly CLOSING = 2
  static readonly CLOSED = 3
  readyState = 0
  readonly sent: string[] = []
  closedWith: { code?: number; reason?: string } | null = null
  private readonly listeners = new Map<string, SocketListener[]>()

  constructor(readonly url: string) {
    FakeWebSocket.instances.push(this)
  }

  addEventListener(type: string, listener: SocketListener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener])
  }

  send(text: string): void {
    if (this.readyState !== 1) throw new Error('not open')
    this.sent.push(text)
  }

  /** Like a browser: the close event follows later, from the test. */
  close(code?: number, reason?: string): void {
    if (this.readyState >= 2) return
    this.closedWith = { ...(code === undefined ? {} : { code }), ...(reason === undefined ? {} : { reason }) }
    this.readyState = 2
  }

  serverOpen(): void {
    this.readyState = 1
    this.dispatch({ type: 'open' })
  }

  serverSend(text: string): void {
    this.dispatch({ type: 'message', data: text })
  }

  serverClose(code: number, reason = ''): void {
    this.readyState = 3
    this.dispatch({ type: 'close', code, reason })
  }

  /** Wires a fake gateway to this socket. */
  attach(gateway: FakeGateway): FakeGateway {
    gateway.send = (text) => {
      if (this.readyState === 1) this.serverSend(text)
    }
    const send = this.send.bind(this)
    this.send = (text: string) => {
      send(text)
      gateway.receive(text)
    }
    return gateway
  }

  private dispatch(event: Parameters<SocketListener>[0]): void {
    for (const listener of this.listeners.get(event.type) ?? []) listener(event)
  }

  static reset(): void {
    FakeWebSocket.instances.length = 0
  }

  static latest(): FakeWebSocket {
    const socket = FakeWebSocket.instances.at(-1)
    if (!socket) throw new Error('no socket was opened')
    return socket
  }
}

export interface DesktopFakeOptions {
  gateway: FakeGateway
  localConfig?: Record<string, unknown>
  ensure?: (args: Record<string, unknown>) => unknown
  kv?: Map<string, string>
  /** Sends the challenge as soon as the tunnel is open (like the real gateway). */
  greet?: boolean
}

/**
 * The desktop shell with a native tunnel to a fake gateway: tunnel texts reach the gateway, the gateway's
 * frames come back as `tolvane-gateway-tunnel` events, and the key-value commands use an in-memory map.
 */
export function desktopWithGateway(options: DesktopFakeOptions): FakeBridge {
  const { gateway } = options
  const kv = options.kv ?? new Map<string, string>()
  let tunnelOpen = false
  const bridge: FakeBridge = new FakeBridge((key, args) => {
    switch (key) {
      case 'read_gateway_local_config':
        return options.localConfig ?? {}
      case 'ensure_open_claw_gateway':
        return options.ensure ? options.ensure(args) : { ok: true, started: false }
      case 'tolvane_kv_get':
        return kv.get(args.key as string) ?? null
      case 'tolvane_kv_set':
        kv.set(args.key as string, args.value as string)
        return null
      case 'tolvane_kv_remove':
        kv.delete(args.key as string)
        return null
      case 'gateway_tunnel_open':
        tunnelOpen = true
        if (options.greet ?? true) queueMicrotask(() => gateway.challenge())
        return null
      case 'gateway_tunnel_send':
        if (!tunnelOpen) throw '网关隧道未连接'
        gateway.receive(args.text as string)
        return null
      case 'gateway_tunnel_send_many':
        if (!tunnelOpen) throw '网关隧道未连接'
        for (const text of args.texts as string[]) gateway.receive(text)
        return null
      case 'gateway_tunnel_close':
        tunnelOpen = false
        return null
      default:
        throw `Command ${key} not found`
    }
  })
  gateway.send = (text) => {
    if (tunnelOpen) bridge.emit('tolvane-gateway-tunnel', { kind: 'text', data: text })
  }
  return bridge
}

/** Ends the tunnel from the gateway's side. */
export function closeTunnelFromGateway(bridge: FakeBridge, code: number, reason = ''): void {
  bridge.emit('tolvane-gateway-tunnel', { kind: 'close', code, reason })
}

/** The catalogue texts the gateway, session and native-error code shows, in both languages. */
export const GATEWAY_TEXTS = {
  zh: {
    gatewayConn: {
      helloVersion: 'Gateway {version}',
      helloConnected: '已连接',
      backendRepairApproved: '已批准 OpenClaw 后端配对升级，请重新执行刚才的审批。',
      disconnectedWithDetail: '已断开（{code}）：{detail}',
      disconnectedCodeOnly: '已断开（{code}）',
      timedOut: '网关 {url} 在 {seconds} 秒内没有应答，点击开关重试',
      retrying: ' — 正在重试…',
      pairingHint: ' — 请在网关主机执行: openclaw devices list / openclaw devices approve <id>',
    },
    gatewayErr: {
      withDetail: '{hint}（{detail}）',
      unauthorized: '鉴权失败：请检查环境变量中的 TOKEN 或 PASSWORD 是否与网关一致。',
      unavailable: '网关暂不可用或请求超时，请稍后重试。',
      notFound: '资源不存在（会话或任务可能已过期）。',
    },
    sessionDisplay: { endedSuffix: '（已结束）', newChat: '新对话', noActiveTime: '—' },
    shell: {
      modelSwitchFailed: '切换模型失败：',
      sessionsFormatError: '会话列表格式异常：',
      historyFormatError: '历史消息格式异常：',
      gatewayErrorState: '对话出错（网关返回 error 状态）',
      fileTooLarge: '{name} 超过 50MB，已跳过',
    },
    nativeErr: {
      shellExternalScheme: '仅支持打开 http/https/mailto 外链',
      saveBase64DecodeFailed: '图片数据解码失败：{detail}',
      kvKeyNotAllowed: '不允许的存储键',
    },
    openExternal: { errOpenFailed: '打开外链失败' },
    approval: {
      confirmedAllowOnce: '已允许一次（{id}）',
      confirmedAllowAlways: '已始终允许（{id}）',
      confirmedDeny: '已拒绝（{id}）',
    },
  },
  en: {
    gatewayConn: {
      helloVersion: 'Gateway {version}',
      helloConnected: 'Connected',
      backendRepairApproved: 'Approved the OpenClaw backend pairing upgrade. Retry the approval you just submitted.',
      disconnectedWithDetail: 'Disconnected ({code}): {detail}',
      disconnectedCodeOnly: 'Disconnected ({code})',
      timedOut: 'No answer from the gateway at {url} within {seconds} s — click the switch to try again',
      retrying: ' — retrying…',
      pairingHint: ' — On the gateway host run: openclaw devices list / openclaw devices approve <id>',
    },
    gatewayErr: {
      withDetail: '{hint} ({detail})',
      unauthorized: 'Authentication failed: ensure TOKEN or PASSWORD in your environment matches the gateway.',
      unavailable: 'Gateway unavailable or request timed out. Try again later.',
      notFound: 'Resource not found (session or task may have expired).',
    },
    sessionDisplay: { endedSuffix: ' (closed)', newChat: 'New chat', noActiveTime: '—' },
    shell: {
      modelSwitchFailed: 'Could not switch the model: ',
      sessionsFormatError: 'The session list has an unexpected format: ',
      historyFormatError: 'The message history has an unexpected format: ',
      gatewayErrorState: 'The conversation failed (the gateway reported an error)',
      fileTooLarge: '{name} is over 50 MB and was skipped',
    },
    nativeErr: {
      shellExternalScheme: 'Only http/https/mailto links can be opened',
      saveBase64DecodeFailed: 'Could not decode the image: {detail}',
      kvKeyNotAllowed: 'Storage key not allowed',
    },
    openExternal: { errOpenFailed: 'Failed to open link' },
    approval: {
      confirmedAllowOnce: 'Allowed once ({id})',
      confirmedAllowAlways: 'Always allowed ({id})',
      confirmedDeny: 'Denied ({id})',
    },
  },
}

/** A real catalogue instance like the page's, for connectUiText. */
export function testCatalogue(locale: 'zh' | 'en' = 'zh') {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: 'zh',
    missingWarn: false,
    fallbackWarn: false,
    messages: GATEWAY_TEXTS,
  }).global
}
