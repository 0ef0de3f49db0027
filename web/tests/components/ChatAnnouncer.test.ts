import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import ChatAnnouncer from '../../src/components/ChatAnnouncer.vue'
import { useChatStore } from '../../src/stores/chat'
import { loadConnectionCode } from '../support/connectedCode'
import { freshPinia, mountInApp } from '../support/frame'

beforeAll(loadConnectionCode)

let wrapper: VueWrapper | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

const assistant = (text: string) => ({ role: 'assistant', content: [{ type: 'text', text }] })
const user = (text: string) => ({ role: 'user', content: [{ type: 'text', text }] })

describe('ChatAnnouncer', () => {
  it('says each phase once and the finished reply once, never the streamed text or the timer', async () => {
    const pinia = freshPinia()
    const chat = useChatStore()
    wrapper = mountInApp(ChatAnnouncer, pinia)
    const region = () => wrapper!.get('[aria-live=polite]')
    expect(region().text()).toBe('')
    const heard: string[] = []
    const listen = async () => {
      await flushPromises()
      if (heard.at(-1) !== region().text()) heard.push(region().text())
    }

    chat.messages = [user('hi')]
    chat.sending = true
    await listen()
    chat.sending = false
    chat.runId = 'r1'
    chat.runStartedAtMs = 1_000
    await listen()
    chat.streamText = 'Hel'
    chat.lastDeltaAtMs = 1_500
    await listen()
    chat.streamText = 'Hello'
    chat.lastDeltaAtMs = 1_900
    await listen()

    chat.runId = null
    chat.lastCompletedRunAtMs = 2_000
    await listen()
    chat.messages = [user('hi'), assistant('Hello there')]
    await listen()
    // A later reload of the same history says nothing new.
    chat.messages = [user('hi'), assistant('Hello there')]
    await listen()

    expect(heard).toEqual(['Sending…', 'Reasoning / waiting for first output…', 'Generating…', 'Hello there'])
  })
})
