import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import ChatRunStatusBar from '../../src/components/ChatRunStatusBar.vue'
import { i18n } from '../../src/i18n'
import { useBackgroundActivityStore } from '../../src/stores/backgroundActivity'
import { useChatStore } from '../../src/stores/chat'
import { useSessionStore } from '../../src/stores/session'
import { useSessionSwitchStore } from '../../src/stores/sessionSwitch'
import { freshPinia, mountInApp } from '../support/frame'

let wrapper: VueWrapper | undefined

async function mountBar() {
  const pinia = freshPinia()
  const chat = useChatStore()
  const session = useSessionStore()
  session.activeSessionKey = 'agent:main:main'
  const switcher = useSessionSwitchStore()
  switcher.selectSession = vi.fn(async () => {})
  wrapper = mountInApp(ChatRunStatusBar, pinia)
  await flushPromises()
  return { bar: wrapper, chat, session, switcher }
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
  vi.useFakeTimers({ now: 1_000_000, toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('run status bar', () => {
  it('counts a run up, warns when it stalls, and says done for a while', async () => {
    const { bar, chat } = await mountBar()
    expect(bar.find('.run-bar').exists()).toBe(false)
    chat.runId = 'r1'
    chat.runStartedAtMs = Date.now()
    await flushPromises()
    vi.advanceTimersByTime(2_000)
    await flushPromises()
    expect(bar.text()).toBe('Reasoning / waiting for first output…2.0s')
    vi.advanceTimersByTime(34_000)
    await flushPromises()
    expect(bar.find('.run-warning').text()).toBe('No reply received for a while. Check gateway or click Abort.')
    chat.runId = null
    chat.lastCompletedRunAtMs = Date.now()
    chat.lastCompletedRunDurationMs = 36_000
    await flushPromises()
    expect(bar.text()).toBe('Done · 36.0s')
    vi.advanceTimersByTime(10_500)
    await flushPromises()
    expect(bar.find('.run-bar').exists()).toBe(false)
  })

  it('offers to switch to a session that is busy in the background', async () => {
    const { bar, switcher } = await mountBar()
    useBackgroundActivityStore().noteBackgroundAgentActivity('agent:main:cron:nightly')
    await flushPromises()
    expect(bar.text()).toContain('Background agent running…')
    await bar.find('button').trigger('click')
    expect(switcher.selectSession).toHaveBeenCalledWith('agent:main:cron:nightly')
    vi.advanceTimersByTime(120_000)
    await flushPromises()
    expect(bar.find('.run-bar').exists()).toBe(false)
  })
})
