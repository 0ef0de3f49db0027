import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import SettingsPanel from '@/features/settings/SettingsPanel.vue'
import { i18n } from '@/i18n'
import { MODEL_COMPLETE_KEY } from '@/lib/firstRunState'
import { connectUiText } from '@/lib/uiText'
import { useLocalSettingsStore, type LocalSettingsTab } from '@/stores/localSettings'
import { removeBridge, installBridge } from '../../support/fakeBridge'
import { emptyConfig, fakeModelConfigBridge, payloadsOf, type FakeConfig } from '../../support/fakeModelConfig'
import { settleAsyncComponents } from '../../support/asyncComponents'
import { freshPinia, mountInApp } from '../../support/frame'
import { buttonNamed, choose, click, text, type } from './dom'

let wrapper: VueWrapper | undefined

async function openDialog(config: FakeConfig, tab: LocalSettingsTab, fail: Record<string, string> = {}) {
  const bridge = installBridge(fakeModelConfigBridge(config, fail))
  const pinia = freshPinia()
  const store = useLocalSettingsStore()
  wrapper = mountInApp(SettingsPanel, pinia)
  store.open(tab)
  await settleAsyncComponents()
  return { bridge, store }
}

const input = (selector: string) => document.querySelector<HTMLInputElement>(selector)

beforeEach(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
  localStorage.clear()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeBridge()
  connectUiText(null)
  vi.restoreAllMocks()
})

describe('opening', () => {
  const GATEWAY = 'read_gateway_local_config'
  const SNAPSHOT = 'read_open_claw_ai_snapshot'
  it.each<[LocalSettingsTab, string[], string[]]>([
    // The models panel reads the model and the providers form when it first shows.
    ['gateway', [GATEWAY], [SNAPSHOT, SNAPSHOT]],
    ['providers', [SNAPSHOT, SNAPSHOT], [SNAPSHOT]],
    ['model', [SNAPSHOT, SNAPSHOT], [SNAPSHOT]],
    // The card screen reads its own snapshot besides.
    ['ai', [SNAPSHOT, SNAPSHOT, SNAPSHOT], [SNAPSHOT]],
  ])('opening on %s reads only what that tab shows', async (tab, opening, toProviders) => {
    const { bridge, store } = await openDialog(emptyConfig(), tab)
    expect(bridge.keys()).toEqual(opening)
    bridge.calls.length = 0
    // Through another area's tab to providers: read again, the gateway tab kept as it was.
    store.open('gateway')
    await settleAsyncComponents()
    const gatewayReads = tab === 'gateway' ? [] : [GATEWAY]
    expect(bridge.keys()).toEqual(gatewayReads)
    bridge.calls.length = 0
    await click(/Advanced/)
    expect(bridge.keys()).toEqual(toProviders)
    bridge.calls.length = 0
    await click(/Gateway/)
    expect(bridge.keys()).toEqual([])
  })

  it('keeps what was typed in a tab across switches while the dialog is open, not across openings', async () => {
    const { store } = await openDialog(emptyConfig(), 'gateway')
    await type(input('input[placeholder="ws://127.0.0.1:18789"]'), 'ws://127.0.0.1:1234')
    await click(/Advanced/)
    await click(/Advanced/)
    await type(input('input[placeholder="e.g. minimax/MiniMax-M2.7"]'), 'p/typed')
    await click(/Gateway/)
    expect(input('input[placeholder="ws://127.0.0.1:18789"]')?.value).toBe('ws://127.0.0.1:1234')
    await click(/Advanced/)
    await click(/Advanced/)
    expect(input('input[placeholder="e.g. minimax/MiniMax-M2.7"]')?.value).toBe('p/typed')
    store.close()
    await flushPromises()
    store.open('gateway')
    await settleAsyncComponents()
    expect(input('input[placeholder="ws://127.0.0.1:18789"]')?.value).toBe('ws://127.0.0.1:18789')
  })

  it('shows the stored connection, keeping defaults for blanks', async () => {
    const config = emptyConfig()
    config.local = { url: '   ', token: 't0k' }
    const { bridge } = await openDialog(config, 'gateway')
    expect(bridge.keys()).toEqual(['read_gateway_local_config'])
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Local Settings')
    expect(input('input[placeholder="ws://127.0.0.1:18789"]')?.value).toBe('ws://127.0.0.1:18789')
    expect(input('input[type="password"]')?.value).toBe('t0k')
    const boxes = [...document.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')].map((box) => box.checked)
    expect(boxes).toEqual([true, false])
  })

  it('the advanced button toggles between providers and model', async () => {
    await openDialog(emptyConfig(), 'gateway')
    const advanced = () => buttonNamed(/Advanced/)
    await click(/Advanced/)
    expect(text('.settings-panel')).toContain('Added providers')
    await click(/Advanced/)
    expect(text('.settings-panel')).toContain('Default model and aliases')
    expect(advanced().getAttribute('aria-pressed')).toBe('true')
    await click(/Advanced/)
    expect(text('.settings-panel')).toContain('Added providers')
  })
})

describe('the gateway tab', () => {
  it('shows a refused save and stays open; a good one closes and sends the trimmed form', async () => {
    const config = emptyConfig()
    const { bridge, store } = await openDialog(config, 'gateway', { write_gateway_local_config: 'throw:bad executable path' })
    await type(input('input[placeholder="ws://127.0.0.1:18789"]'), ' ws://127.0.0.1:1234 ')
    await click('Save & Reconnect')
    expect(text('[role="alert"]')).toBe('bad executable path')
    expect(store.visible).toBe(true)

    bridge.calls.length = 0
    const good = installBridge(fakeModelConfigBridge(config))
    await click('Save & Reconnect')
    expect(store.visible).toBe(false)
    expect(good.calls.find((call) => call.key === 'write_gateway_local_config')?.args.data).toMatchObject({
      url: 'ws://127.0.0.1:1234',
      autoStartOpenClaw: true,
      stopManagedGatewayOnQuit: false,
    })
  })
})

describe('the providers tab', () => {
  it('adds a provider, makes it primary while none is set, and restarts the gateway when the dialog closes', async () => {
    const config = emptyConfig()
    const { bridge, store } = await openDialog(config, 'providers')
    expect(text('.settings-panel')).toContain('No AI providers added yet.')
    await click('+ New')
    await type(input('input[placeholder="e.g. minimax"]'), 'fake')
    await type(input('input[placeholder="https://…"]'), 'http://127.0.0.1:9/v1')
    await type(input('input[placeholder="Paste API key"]'), 'fake-key')
    await type(input('input[placeholder="e.g. MiniMax-M2.7"]'), 'fake-chat')
    await click('Save')

    expect(payloadsOf(bridge, 'write_open_claw_providers_patch')).toEqual([
      { patch: { fake: { baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'fake-key', api: 'openai-completions', models: { 'fake-chat': {} } } } },
    ])
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([
      { model: { primary: 'fake/fake-chat' }, models: { 'fake/fake-chat': {} } },
    ])
    expect(text('[role="status"]')).toMatch(/^"fake" saved\./)
    expect(text('.settings-panel')).toContain('Editing: fake')
    expect(bridge.calls).toContainEqual({ key: 'tolvane_kv_set', args: { key: MODEL_COMPLETE_KEY, value: '1' } })
    expect(bridge.keys()).not.toContain('restart_open_claw_gateway')

    store.close()
    await store.whenSettled()
    expect(bridge.keys().filter((key) => key === 'restart_open_claw_gateway')).toHaveLength(1)
  })

  it('a template over a stored provider keeps its key; saving with a primary set leaves the model alone', async () => {
    const config = emptyConfig()
    config.providers.moonshot = { baseUrl: 'https://api.moonshot.cn/v1', apiKey: 'sk-secret', models: { old: {} } }
    config.model = { primary: 'moonshot/old' }
    const { bridge } = await openDialog(config, 'providers')
    await choose(document.querySelector('select[aria-label="Pick an international provider template"]'), '3')
    expect(text('[role="status"]')).toContain('Kimi（国际·OpenClaw 默认）')
    expect(input('input[placeholder="Paste API key"]')?.value).toBe('sk-s****')
    await click('Save')
    expect(payloadsOf(bridge, 'write_open_claw_providers_patch')).toEqual([
      { patch: { moonshot: { baseUrl: 'https://api.moonshot.ai/v1', api: 'openai-completions', models: { 'kimi-k2.5': {} } } } },
    ])
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([])
  })

  it('a slash in a model id blocks the save before any command', async () => {
    const config = emptyConfig()
    config.providers.p = { baseUrl: 'u', models: { a: {} } }
    const { bridge } = await openDialog(config, 'providers')
    await type(input('input[placeholder="e.g. MiniMax-M2.7"]'), 'p/a')
    await click('Save')
    expect(text('[role="alert"]')).toMatch(/slash/)
    expect(payloadsOf(bridge, 'write_open_claw_providers_patch')).toEqual([])
  })

  it('deleting asks, removes the provider and its refs, and a failed clean-up is shown', async () => {
    const config = emptyConfig()
    config.providers.p = { baseUrl: 'u', models: { a: {} } }
    config.models = { 'p/a': {}, 'q/b': {} }
    config.model = { primary: 'p/a', fallbacks: ['q/b'] }
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true)
    const { bridge } = await openDialog(config, 'providers', { write_open_claw_model_config: 'locked' })
    await click('Delete provider')
    expect(payloadsOf(bridge, 'write_open_claw_providers_patch')).toEqual([])
    await click('Delete provider')
    expect(confirm).toHaveBeenLastCalledWith(expect.stringContaining('Delete the "p" AI provider?'))
    expect(payloadsOf(bridge, 'write_open_claw_providers_patch')).toEqual([{ patch: { p: null } }])
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([
      { model: { primary: '', fallbacks: ['q/b'] }, models: { 'q/b': {} } },
    ])
    expect(config.providers).toEqual({})
    expect(text('[role="alert"]')).toBe('locked')
  })
})

describe('the model tab', () => {
  it('restoring the newest backup asks first, since it rolls back the whole configuration', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true)
    const { bridge } = await openDialog(emptyConfig(), 'model')
    await click('Restore last backup')
    expect(confirm.mock.calls[0]?.[0]).toMatch(/all of openclaw\.json .*chat channels/)
    expect(bridge.keys()).not.toContain('restore_open_claw_config_to_latest_backup')
    await click('Restore last backup')
    expect(bridge.keys()).toContain('restore_open_claw_config_to_latest_backup')
    expect(text('[role="status"]')).toBe('Restored from backup: /h/openclaw.json.tolvane-backup-1.json')
  })

  it('a quick pick fills the primary; saving sends the alias map and shows the backup toast', async () => {
    const config = emptyConfig()
    config.models = { 'p/a': { alias: 'Ay' } }
    const { bridge } = await openDialog(config, 'model')
    await choose(document.querySelector('select[aria-label="Pick a popular China model"]'), 'deepseek/deepseek-chat')
    expect(input('input[placeholder="e.g. minimax/MiniMax-M2.7"]')?.value).toBe('deepseek/deepseek-chat')
    await click('+ Add row')
    const refs = document.querySelectorAll('input[placeholder="provider/model ID"]')
    await type(refs[1] ?? null, 'deepseek/deepseek-chat')
    await click('Save')
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([
      { model: { primary: 'deepseek/deepseek-chat' }, models: { 'p/a': { alias: 'Ay' }, 'deepseek/deepseek-chat': {} } },
    ])
    expect(text('[role="status"]')).toMatch(/^Saved\. Previous config/)
  })
})
