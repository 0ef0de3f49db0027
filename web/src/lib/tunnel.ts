// A WebSocket look-alike over the native gateway tunnel (commands gateway_tunnel_open/_send/_close and the
// native event `tolvane-gateway-tunnel`), so the gateway client drives it like a browser WebSocket.
// Only for pages inside the application (the shell marker is present).
import { listen, type UnlistenFn } from './bridge'
import { invokeCommand } from './desktop/commands'
import { textOf } from './errors'
import { trimmedOrNull } from './text'

export const TUNNEL_EVENT = 'tolvane-gateway-tunnel'

/** Bounds of one send call: frames queued in one turn travel together, up to these. A call costs
 * the page's thread about as much as a 64 KiB frame, so large frames share calls too; a call is
 * parsed whole before its first frame leaves, and its JSON stays well inside the call body limit
 * (8 MiB) even when every character needs a six-byte escape. */
export const SEND_BATCH_FRAMES = 128
export const SEND_BATCH_CHARS = 1 << 20

/** Frames in order, cut into calls of at most SEND_BATCH_FRAMES frames and (unless one frame is
 * longer on its own) SEND_BATCH_CHARS characters. */
export function sendBatches(texts: readonly string[]): string[][] {
  const batches: string[][] = []
  let batch: string[] = []
  let chars = 0
  for (const text of texts) {
    if (batch.length > 0 && (batch.length === SEND_BATCH_FRAMES || chars + text.length > SEND_BATCH_CHARS)) {
      batches.push(batch)
      batch = []
      chars = 0
    }
    batch.push(text)
    chars += text.length
  }
  if (batch.length > 0) batches.push(batch)
  return batches
}

export type TunnelSocketEventType = 'open' | 'message' | 'close' | 'error'

export interface TunnelSocketEvent {
  type: TunnelSocketEventType
  data?: string
  code?: number
  reason?: string
}

type Listener = (event: TunnelSocketEvent) => void

/** The tunnel event's payload: a text frame of the gateway, or the end of the connection. */
export type TunnelPayload =
  | { kind: 'text'; data: string }
  | { kind: 'close'; code?: unknown; reason?: unknown }
  | { kind?: unknown }

export class GatewayTunnelSocket {
  static readonly CONNECTING = 0
  static readonly OPEN = 1
  static readonly CLOSING = 2
  static readonly CLOSED = 3
  readonly CONNECTING = 0
  readonly OPEN = 1
  readonly CLOSING = 2
  readonly CLOSED = 3

  readyState = 0
  private outbox: string[] = []
  private unlisten: UnlistenFn | null = null
  private disposed = false
  private pendingInbound: string[] = []
  /** A message was emitted in the task now running. */
  private messageThisTask = false
  private readonly listeners: Record<TunnelSocketEventType, Listener[]> = {
    open: [],
    message: [],
    close: [],
    error: [],
  }

  constructor(
    private readonly url: string,
    private readonly credentials: { token?: string | null; password?: string | null } = {},
  ) {}

  addEventListener(type: string, listener: Listener): void {
    if (type in this.listeners) this.listeners[type as TunnelSocketEventType].push(listener)
  }

  removeEventListener(type: string, listener: Listener): void {
    if (!(type in this.listeners)) return
    const list = this.listeners[type as TunnelSocketEventType]
    this.listeners[type as TunnelSocketEventType] = list.filter((entry) => entry !== listener)
  }

  async start(): Promise<void> {
    this.pendingInbound = []
    try {
      // Listen first: the native pump may deliver the gateway's first frame before the open call answers.
      const unlisten = await listen<TunnelPayload>(TUNNEL_EVENT, (event) => this.onTunnelEvent(event.payload))
      if (this.readyState === this.CLOSED) {
        unlisten()
        return
      }
      this.unlisten = unlisten
      await invokeCommand('gateway_tunnel_open', {
        wsUrl: this.url,
        token: trimmedOrNull(this.credentials.token),
        password: trimmedOrNull(this.credentials.password),
      })
    } catch (error) {
      this.removeTunnelListener()
      if (this.readyState === this.CLOSED) return
      this.readyState = this.CLOSED
      console.error('[tolvane] gateway tunnel connect failed', error)
      this.emit('error', { type: 'error' })
      this.emit('close', { type: 'close', code: 1006, reason: textOf(error) })
      return
    }
    if (this.readyState === this.CLOSED || this.disposed) return
    this.readyState = this.OPEN
    this.emit('open', { type: 'open' })
    const queued = this.pendingInbound
    this.pendingInbound = []
    for (const data of queued) {
      if (this.readyState !== this.OPEN) break
      this.emit('message', { type: 'message', data })
    }
  }

  /**
   * Hands the frame over without waiting for earlier answers. The native side writes frames in the
   * order its send calls arrive, and calls leave this page in the order they are made; frames sent in
   * the same turn go in one call. A refused call ends the socket like a broken connection.
   */
  send(text: string): void {
    if (this.readyState !== this.OPEN) return
    this.outbox.push(text)
    if (this.outbox.length === 1) queueMicrotask(() => this.flush())
  }

  close(code = 1000, reason = ''): void {
    if (this.readyState === this.CLOSED) return
    this.outbox = []
    this.pendingInbound = []
    this.readyState = this.CLOSING
    this.disposeTunnel()
    this.readyState = this.CLOSED
    this.emit('close', { type: 'close', code, reason })
  }

  private flush(): void {
    const texts = this.outbox
    this.outbox = []
    // Frames not yet handed over when this socket closed are dropped: the native side would give them
    // to whatever tunnel is current by then, which may be the next connection before its handshake.
    if (this.readyState !== this.OPEN) return
    for (const batch of sendBatches(texts)) {
      const sent =
        batch.length === 1
          ? invokeCommand('gateway_tunnel_send', { text: batch[0]! })
          : invokeCommand('gateway_tunnel_send_many', { texts: batch })
      sent.catch((error: unknown) => this.failSend(error))
    }
  }

  /** A frame that did not go out leaves a gap the peer never learns of, so the socket ends here. */
  private failSend(error: unknown): void {
    if (this.readyState === this.CLOSED) return
    console.error('[tolvane] gateway_tunnel_send', error)
    this.outbox = []
    this.pendingInbound = []
    this.readyState = this.CLOSED
    this.disposeTunnel()
    this.emit('error', { type: 'error' })
    this.emit('close', { type: 'close', code: 1006, reason: textOf(error) })
  }

  private onTunnelEvent(payload: unknown): void {
    if (typeof payload !== 'object' || payload === null) return
    const message = payload as Record<string, unknown>
    if (message.kind === 'text') {
      const data = message.data as string
      if (this.readyState === this.OPEN) {
        this.emit('message', { type: 'message', data })
        if (!this.messageThisTask) {
          this.messageThisTask = true
          queueMicrotask(() => (this.messageThisTask = false))
        }
      } else if (this.readyState === this.CONNECTING) this.pendingInbound.push(data)
      return
    }
    if (message.kind !== 'close' || this.readyState === this.CLOSED) return
    if (this.messageThisTask) {
      // Events arrive in batches, but a WebSocket's close is a task of its own: what the page
      // started on the frames before it (a refused connect that closes with its own code) goes
      // first. Sends meanwhile are dropped, as a closing WebSocket drops them.
      this.readyState = this.CLOSING
      setTimeout(() => this.onTunnelEvent(message), 0)
      this.messageThisTask = false
      return
    }
    this.pendingInbound = []
    this.readyState = this.CLOSED
    this.disposeTunnel()
    this.emit('close', {
      type: 'close',
      code: typeof message.code === 'number' ? message.code : 1005,
      reason: typeof message.reason === 'string' ? message.reason : '',
    })
  }

  private removeTunnelListener(): void {
    const unlisten = this.unlisten
    this.unlisten = null
    unlisten?.()
  }

  /** Released at once, so the native connection is gone before the owner builds the next socket. */
  private disposeTunnel(): void {
    if (this.disposed) return
    this.disposed = true
    this.pendingInbound = []
    this.removeTunnelListener()
    invokeCommand('gateway_tunnel_close', {}).catch(() => {})
  }

  private emit(type: TunnelSocketEventType, event: TunnelSocketEvent): void {
    for (const listener of [...this.listeners[type]]) listener(event)
  }
}
