import { afterEach, describe, expect, it, vi } from 'vitest'
import { GatewayTunnelSocket, SEND_BATCH_CHARS, SEND_BATCH_FRAMES, TUNNEL_EVENT, sendBatches } from '../../src/lib/tunnel'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { deferred, settle, type Deferred } from '../support/gateway'

afterEach(removeBridge)

type Answer = (args: Record<string, unknown>) => unknown

/** The shell's tunnel commands; an answer may be a promise the test settles. */
function shell(answers: Record<string, Answer> = {}): FakeBridge {
  return installBridge(new FakeBridge((key, args) => (answers[key] ? answers[key](args) : null)))
}

function record(socket: GatewayTunnelSocket): string[] {
  const seen: string[] = []
  socket.addEventListener('open', () => seen.push('open'))
  socket.addEventListener('message', (e) => seen.push(`message:${e.data}`))
  socket.addEventListener('error', () => seen.push('error'))
  socket.addEventListener('close', (e) => seen.push(`close:${e.code}:${e.reason}`))
  return seen
}

function text(data: string) {
  return { kind: 'text', data }
}

describe('opening', () => {
  it('delivers frames that came before the open right after the open event, in order', async () => {
    let bridge!: FakeBridge
    bridge = shell({
      gateway_tunnel_open: () => {
        bridge.emit(TUNNEL_EVENT, text('{"event":"connect.challenge"}'))
        bridge.emit(TUNNEL_EVENT, text('second'))
        return null
      },
    })
    const socket = new GatewayTunnelSocket(' ws://127.0.0.1:18789 ', { token: '  tok ', password: '   ' })
    const seen = record(socket)
    await socket.start()
    bridge.emit(TUNNEL_EVENT, text('third'))
    expect(seen).toEqual(['open', 'message:{"event":"connect.challenge"}', 'message:second', 'message:third'])
    expect(bridge.calls[0]).toEqual({
      key: 'gateway_tunnel_open',
      args: { wsUrl: ' ws://127.0.0.1:18789 ', token: 'tok', password: null },
    })
    expect(socket.readyState).toBe(GatewayTunnelSocket.OPEN)
  })

  it('a refused open gives one error event, then close 1006 with exactly the native text', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const refusal = '仅允许连接本机环回 WebSocket（127.0.0.1 / localhost / ::1 的 ws 或 wss）。'
    const bridge = shell({
      gateway_tunnel_open: () => {
        throw refusal
      },
    })
    const socket = new GatewayTunnelSocket('ws://10.0.0.1:18789')
    const seen = record(socket)
    await socket.start()
    expect(seen).toEqual(['error', `close:1006:${refusal}`])
    expect(socket.readyState).toBe(socket.CLOSED)
    bridge.emit(TUNNEL_EVENT, text('late'))
    expect(seen).toHaveLength(2)
    expect(bridge.keys()).not.toContain('gateway_tunnel_close')
  })

  it.each([
    ['succeeds', (open: Deferred<unknown>) => open.resolve(null)],
    ['fails', (open: Deferred<unknown>) => open.reject('网关 WebSocket 连接失败：refused')],
  ])('close while the open is pending: when it then %s, nothing more is reported', async (_name, settleOpen) => {
    const open = deferred()
    const bridge = shell({ gateway_tunnel_open: () => open.promise })
    const socket = new GatewayTunnelSocket('ws://127.0.0.1:18789')
    const seen = record(socket)
    const started = socket.start()
    await settle(2)
    socket.close()
    settleOpen(open)
    await started
    expect(seen).toEqual(['close:1000:'])
    expect(bridge.keys().filter((k) => k === 'gateway_tunnel_close')).toHaveLength(1)
  })

  it('close while the listener registration is pending: the listener goes, no tunnel is opened', async () => {
    const bridge = shell()
    const registered = deferred<void>()
    const listen = bridge.listen.bind(bridge)
    bridge.listen = async (event, handler) => {
      await registered.promise
      return listen(event, handler)
    }
    const socket = new GatewayTunnelSocket('ws://127.0.0.1:18789')
    const seen = record(socket)
    const started = socket.start()
    socket.close()
    registered.resolve()
    await started
    bridge.emit(TUNNEL_EVENT, text('stray'))
    expect(seen).toEqual(['close:1000:'])
    expect(bridge.keys()).not.toContain('gateway_tunnel_open')
    expect(bridge.unlistenCount).toBe(1)
  })
})

describe('open socket', () => {
  async function openSocket(answers: Record<string, Answer> = {}) {
    const bridge = shell(answers)
    const socket = new GatewayTunnelSocket('ws://127.0.0.1:18789')
    const seen = record(socket)
    await socket.start()
    return { bridge, socket, seen }
  }

  it('close() reports 1000 before it returns and releases the tunnel once', async () => {
    const { bridge, socket, seen } = await openSocket()
    socket.close()
    expect(seen).toEqual(['open', 'close:1000:'])
    socket.close(4000, 'again')
    bridge.emit(TUNNEL_EVENT, { kind: 'close', code: 1006, reason: 'websocket error' })
    bridge.emit(TUNNEL_EVENT, text('late'))
    expect(seen).toEqual(['open', 'close:1000:'])
    expect(bridge.keys().filter((k) => k === 'gateway_tunnel_close')).toHaveLength(1)
    expect(bridge.unlistenCount).toBe(1)
  })

  it.each([
    [{ kind: 'close', code: 1012, reason: 'service restart' }, 'close:1012:service restart'],
    [{ kind: 'close' }, 'close:1005:'],
    [{ kind: 'close', code: '1000', reason: 7 }, 'close:1005:'],
  ])('a tunnel close %j reads as %s and releases the tunnel', async (payload, expected) => {
    const { bridge, socket, seen } = await openSocket()
    bridge.emit(TUNNEL_EVENT, { kind: 'other' })
    bridge.emit(TUNNEL_EVENT, payload)
    expect(seen).toEqual(['open', expected])
    expect(socket.readyState).toBe(3)
    expect(bridge.keys().filter((k) => k === 'gateway_tunnel_close')).toHaveLength(1)
  })

  const sends = (bridge: FakeBridge) =>
    bridge.calls
      .filter((c) => c.key === 'gateway_tunnel_send' || c.key === 'gateway_tunnel_send_many')
      .map((c) => (c.key === 'gateway_tunnel_send' ? [c.args.text] : c.args.texts))

  it('a close batched behind a frame waits for what the frame started, as a WebSocket close would', async () => {
    const { bridge, socket, seen } = await openSocket()
    // A refused connect: the client closes with its own code a few promise steps after the answer.
    socket.addEventListener('message', (e) => {
      if (e.data !== 'refused') return
      void Promise.resolve()
        .then(() => Promise.resolve())
        .then(() => socket.close(4008, 'connect failed'))
    })
    bridge.emit(TUNNEL_EVENT, text('refused'))
    bridge.emit(TUNNEL_EVENT, { kind: 'close', code: 1008, reason: 'unauthorized' })
    socket.send('while closing')
    expect(seen).toEqual(['open', 'message:refused'])
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(seen).toEqual(['open', 'message:refused', 'close:4008:connect failed'])
    expect(socket.readyState).toBe(socket.CLOSED)
    expect(sends(bridge)).toEqual([])
    expect(bridge.keys().filter((k) => k === 'gateway_tunnel_close')).toHaveLength(1)
  })

  it('hands frames over in order without waiting for earlier answers, one call per turn', async () => {
    const answers: Deferred<unknown>[] = []
    const pending = () => {
      const answer = deferred()
      answers.push(answer)
      return answer.promise
    }
    const { bridge, socket, seen } = await openSocket({ gateway_tunnel_send: pending, gateway_tunnel_send_many: pending })
    socket.send('a')
    socket.send('b')
    socket.send('c')
    await settle(1)
    socket.send('d')
    await settle(1)
    socket.send('e')
    socket.send('f')
    await settle(1)
    // Nothing was answered, and every frame is out, in order.
    expect(sends(bridge)).toEqual([['a', 'b', 'c'], ['d'], ['e', 'f']])
    for (const answer of answers) answer.resolve(null)
    await settle(3)
    expect(seen).toEqual(['open'])
  })

  it('a refused send ends the socket: one error, then close 1006 with the native text', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const refusals: Deferred<unknown>[] = []
    const { bridge, socket, seen } = await openSocket({
      gateway_tunnel_send: () => {
        const refusal = deferred()
        refusals.push(refusal)
        return refusal.promise
      },
    })
    socket.send('first')
    await settle(1)
    socket.send('second')
    await settle(1)
    refusals[0]!.reject('网关隧道已关闭')
    refusals[1]!.reject('网关隧道未连接')
    await settle(3)
    expect(seen).toEqual(['open', 'error', 'close:1006:网关隧道已关闭'])
    expect(socket.readyState).toBe(socket.CLOSED)
    expect(console.error).toHaveBeenCalledWith('[tolvane] gateway_tunnel_send', '网关隧道已关闭')
    expect(bridge.keys().filter((k) => k === 'gateway_tunnel_close')).toHaveLength(1)
    socket.send('after')
    await settle(3)
    expect(sends(bridge)).toEqual([['first'], ['second']])
  })

  it('drops frames not yet handed over when the socket closes, so the next connection never gets them', async () => {
    const { bridge, socket } = await openSocket()
    socket.send('handed over')
    await settle(1)
    socket.send('same turn as the close')
    socket.close()
    await settle(3)
    expect(sends(bridge)).toEqual([['handed over']])
  })

  it('sends nothing before the open or after the close, and never throws', async () => {
    const open = deferred()
    const bridge = shell({ gateway_tunnel_open: () => open.promise })
    const socket = new GatewayTunnelSocket('ws://127.0.0.1:18789')
    const started = socket.start()
    expect(() => socket.send('early')).not.toThrow()
    open.resolve(null)
    await started
    socket.close()
    expect(() => socket.send('late')).not.toThrow()
    await settle(3)
    expect(bridge.keys()).not.toContain('gateway_tunnel_send')
  })

  it('removes every occurrence of a listener, and ignores unknown event types', async () => {
    const { socket } = await openSocket()
    const listener = vi.fn()
    socket.addEventListener('close', listener)
    socket.addEventListener('close', listener)
    socket.addEventListener('bogus', listener)
    socket.removeEventListener('close', listener)
    socket.close()
    expect(listener).not.toHaveBeenCalled()
  })
})

describe('send batches', () => {
  const many = (n: number, text = 'x') => Array.from({ length: n }, () => text)
  const big = 'y'.repeat(SEND_BATCH_CHARS / 2 + 1)
  it.each([
    ['nothing', [], []],
    ['one frame', ['a'], [1]],
    ['up to the frame bound in one call', many(SEND_BATCH_FRAMES), [SEND_BATCH_FRAMES]],
    ['one past the frame bound in two', many(SEND_BATCH_FRAMES + 1), [SEND_BATCH_FRAMES, 1]],
    ['two halves past the character bound in two', [big, big], [1, 1]],
    ['a frame longer than the bound on its own', ['a', 'z'.repeat(SEND_BATCH_CHARS + 5), 'b'], [1, 1, 1]],
  ])('%s', (_name, texts, sizes) => {
    const batches = sendBatches(texts)
    expect(batches.map((b) => b.length)).toEqual(sizes)
    expect(batches.flat()).toEqual(texts)
  })
})
