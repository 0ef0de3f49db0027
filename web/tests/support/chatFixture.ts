// What the chat store tests share: session keys, message shapes, a connected page and the fake
// timers, socket and object URLs every case starts from.
import { beforeEach, vi } from 'vitest'
import { MAIN, connectedPage, fakeConnectionPerTest, type ConnectOptions } from './connectedPage'
import type { FakeGateway } from './gateway'

export { MAIN } from './connectedPage'
export const OTHER = 'agent:main:other'

export const connectedChat = (options: ConnectOptions = {}) => connectedPage(options)

export function chatEvent(fake: FakeGateway, payload: Record<string, unknown>): void {
  fake.event('chat', { sessionKey: MAIN, ...payload })
}

export const assistant = (text: string) => ({ role: 'assistant', content: [{ type: 'text', text }] })
export const user = (text: string) => ({ role: 'user', content: [{ type: 'text', text }] })

export function useChatTestSetup(): void {
  fakeConnectionPerTest()
  beforeEach(() => {
    URL.createObjectURL = vi.fn((file: Blob) => `blob:${(file as File).name}`)
    URL.revokeObjectURL = vi.fn()
  })
}
