import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import SessionControlBar from '../../src/components/SessionControlBar.vue'
import { i18n } from '../../src/i18n'
import { connectUiText } from '../../src/lib/uiText'
import { useModelPickerStore } from '../../src/features/models/stores/modelPicker'
import { useLocalSettingsStore } from '../../src/stores/localSettings'
import { MAIN_SESSION_KEY, useSessionStore, type SessionRow } from '../../src/stores/session'
import { useSessionSwitchStore } from '../../src/stores/connected/sessionSwitch'
import { useBackgroundActivityStore } from '../../src/stores/backgroundActivity'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { freshPinia, mountInApp } from '../support/frame'
import { loadConnectionCode } from '../support/connectedCode'

let wrapper: VueWrapper | undefined

const ROWS: SessionRow[] = [
  { key: MAIN_SESSION_KEY, label: 'main' },
  { key: 'agent:main:feishu:direct:ou_0123456789abcdef', label: 'x' },
  { key: 'agent:main:cron:daily', label: 'Daily report' },
]

async function mountBar(activeKey: string | null = MAIN_SESSION_KEY, rows = ROWS) {
  const pinia = freshPinia()
  const session = useSessionStore()
  session.sessions = rows
  session.allSessions = rows
  session.activeSessionKey = activeKey
  const switcher = useSessionSwitchStore()
  switcher.selectSession = vi.fn(async () => {})
  switcher.closeSession = vi.fn(async () => {})
  const activity = useBackgroundActivityStore()
  wrapper = mountInApp(SessionControlBar, pinia)
  await flushPromises()
  return { bar: wrapper, session, switcher, activity }
}

function button(bar: VueWrapper, label: string) {
  return bar.findAll('button').find((candidate) => candidate.text() === label)
}

// The session actions load the connected code first; loaded once, they run within a flush.
beforeAll(loadConnectionCode)

beforeEach(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeBridge()
  connectUiText(null)
})

describe('session controls', () => {
  it('lists the sessions by their display names and marks background activity', async () => {
    const { bar, activity } = await mountBar()
    activity.noteBackgroundAgentActivity('agent:main:cron:daily')
    await flushPromises()
    const options = bar.findAll('.session-select option').map((option) => option.text())
    expect(options).toEqual(['agent:main', 'agent:main', 'Feishu ou_0123456…', '• Daily report'])
    expect((bar.find('.session-select').element as HTMLSelectElement).value).toBe(MAIN_SESSION_KEY)
  })

  it('switches to a chosen session, and not to the active one', async () => {
    const { bar, switcher } = await mountBar()
    await bar.find('.session-select').setValue('agent:main:cron:daily')
    await bar.find('.session-select').setValue(MAIN_SESSION_KEY)
    await flushPromises()
    expect(switcher.selectSession).toHaveBeenCalledTimes(1)
    expect(switcher.selectSession).toHaveBeenCalledWith('agent:main:cron:daily')
  })

  it('shows a new chat through its first entry', async () => {
    const { bar } = await mountBar('5f0c2a8e-1111-4222-8333-444455556666')
    expect((bar.find('.session-select').element as HTMLSelectElement).value).toBe('')
    expect(bar.find('.session-select option').text()).toBe('New chat')
  })

  it('closes only sessions other than the main one', async () => {
    const main = await mountBar()
    expect(button(main.bar, 'Close')).toBeUndefined()
    wrapper!.unmount()
    const other = await mountBar('agent:main:cron:daily')
    await button(other.bar, 'Close')!.trigger('click')
    await flushPromises()
    expect(other.switcher.closeSession).toHaveBeenCalledWith('agent:main:cron:daily')
  })

  it('asks the frame for history and new chats, with history only when there is some', async () => {
    const { bar } = await mountBar()
    await button(bar, 'History')!.trigger('click')
    await button(bar, '+ New')!.trigger('click')
    expect(bar.emitted('open-history')).toHaveLength(1)
    expect(bar.emitted('new-chat')).toHaveLength(1)
    wrapper!.unmount()
    const empty = await mountBar(null, [])
    expect(button(empty.bar, 'History')!.attributes('disabled')).toBeDefined()
    expect(empty.bar.find('.session-select').attributes('disabled')).toBeDefined()
  })
})

describe('default model', () => {
  it('is not offered in a browser', async () => {
    const { bar } = await mountBar()
    useModelPickerStore().rows = [{ value: 'a/b', label: 'a/b' }]
    await flushPromises()
    expect(bar.find('.model-select').exists()).toBe(false)
  })

  it('offers the configured models in the application and reports picker trouble under the bar', async () => {
    let primary = ''
    const bridge = installBridge(
      new FakeBridge((key, args) => {
        if (key === 'write_open_claw_model_config') {
          primary = (args.payload as { model: { primary: string } }).model.primary
          return { ok: true }
        }
        if (key === 'read_open_claw_ai_snapshot') return { primaryModel: primary, models: { 'a/one': { alias: 'Fast' }, 'b/two': {} } }
        return null
      }),
    )
    const { bar } = await mountBar()
    expect(bar.find('.model-select').exists()).toBe(false)
    const picker = useModelPickerStore()
    await picker.refresh()
    await flushPromises()
    const options = bar.findAll('.model-select option')
    expect(options.map((option) => option.text())).toEqual(['Select default model…', 'a/one (Fast)', 'b/two'])
    await bar.find('.model-select').setValue('b/two')
    await flushPromises()
    expect(bridge.calls.find((call) => call.key === 'write_open_claw_model_config')?.args).toEqual({
      payload: { model: { primary: 'b/two' } },
    })
    expect((bar.find('.model-select').element as HTMLSelectElement).value).toBe('b/two')
    expect(bar.text()).toContain('Saved locally.')
    picker.error = 'Command write_open_claw_model_config is not available in this build'
    picker.busy = true
    await flushPromises()
    expect(bar.find('.session-bar-note--error').text()).toBe(picker.error)
    expect(bar.find('.model-select').attributes('disabled')).toBeDefined()
    expect(bar.find('.model-select').attributes('title')).toBe(picker.error)
    await button(bar, 'More Settings')!.trigger('click')
    expect(useLocalSettingsStore().initialTab).toBe('ai')
    expect(useLocalSettingsStore().visible).toBe(true)
  })
})
