// What the chat store tests share: session keys, message shapes, a connected page and the fake
// timers, socket and object URLs every case starts from.
import { afterEach, beforeEach, vi } from 'vitest'
import { connectedPage, type ConnectOptions } from './connectedPage'
import { FakeGateway, FakeWebSocket } from './gateway'

export const MAIN = 'agent:main:main'
export const OTHER = 'agent:main:other'

export const connectedChat = (options: ConnectOptions = {}) => connectedPage(options)

export function chatEvent(fake: FakeGateway, payload: Record<string, unknown>): void {
  fake.event('chat', { sessionKey: MAIN, ...payload })
}

export const assistant = (text: string) => ({ role: 'assistant', content: [{ type: 'text', text }] })
export const user = (text: string) => ({ role: 'user', content: [{ type: 'text', text }] })

export function useChatTestSetup(): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: 1_000_000 })
    vi.stubGlobal('WebSocket', FakeWebSocket)
    localStorage.clear()
    FakeWebSocket.reset()
    URL.createObjectURL = vi.fn((file: Blob) => `blob:${(file as File).name}`)
    URL.revokeObjectURL = vi.fn()
  })

  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
    delete window.tolvaneElectron
  })
}
