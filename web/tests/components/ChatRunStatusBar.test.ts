import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import ChatRunStatusBar from '../../src/components/ChatRunStatusBar.vue'
import { i18n } from '../../src/i18n'
import { useApprovalStore } from '../../src/stores/approval'
import { useBackgroundActivityStore } from '../../src/stores/backgroundActivity'
import { useChatStore } from '../../src/stores/chat'
import { useSessionStore } from '../../src/stores/session'
import { useSessionSwitchStore } from '../../src/stores/connected/sessionSwitch'
import { useTimelineIngestStore } from '../../src/stores/connected/timelineIngest'
import { loadConnectionCode } from '../support/connectedCode'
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

beforeAll(loadConnectionCode)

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

  it('counts only tool events, and reads a waiting approval as a tool call', async () => {
    const { bar, chat } = await mountBar()
    const timeline = useTimelineIngestStore()
    const agent = (stream: string, data: Record<string, unknown>) =>
      timeline.ingest({ event: 'agent', payload: { runId: 'r1', sessionKey: 'agent:main:main', stream, data } })
    chat.runId = 'r1'
    chat.runStartedAtMs = Date.now()
    agent('lifecycle', { phase: 'start' })
    timeline.ingest({ event: 'tick', payload: { ts: 1 } })
    vi.advanceTimersByTime(1_000)
    await flushPromises()
    expect(bar.find('.run-phase').text()).toBe('Reasoning / waiting for first output…')

    useApprovalStore().addPending({ approvalId: 'a1', sessionKey: 'agent:main:main', command: 'ls' })
    await flushPromises()
    expect(bar.find('.run-phase').text()).toBe('Calling tools…')
    vi.advanceTimersByTime(120_000)
    await flushPromises()
    expect(bar.find('.run-warning').exists()).toBe(false)
    useApprovalStore().removePending('a1')

    chat.streamText = 'Hello'
    for (let i = 0; i < 50; i++) agent('assistant', { delta: `w${i}` })
    agent('tool', { phase: 'start', name: 'exec' })
    agent('tool', { phase: 'result', name: 'exec' })
    vi.advanceTimersByTime(1_000)
    await flushPromises()
    expect(bar.find('.run-phase').text()).toBe('Generating… (2 tool events)')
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
