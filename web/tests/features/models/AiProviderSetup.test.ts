import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import SettingsPanel from '@/features/settings/SettingsPanel.vue'
import { i18n } from '@/i18n'
import { requireProviderCatalogEntry } from '@/features/models/lib/providerCatalog'
import { connectUiText } from '@/lib/uiText'
import { useLocalSettingsStore } from '@/stores/localSettings'
import { installBridge, removeBridge } from '../../support/fakeBridge'
import { emptyConfig, fakeModelConfigBridge, payloadsOf, type FakeConfig } from '../../support/fakeModelConfig'
import { settleAsyncComponents } from '../../support/asyncComponents'
import { freshPinia, mountInApp } from '../../support/frame'
import { buttonNamed, click, text, type } from '../settings/dom'

let wrapper: VueWrapper | undefined

async function openCards(config: FakeConfig, fail: Record<string, string> = {}) {
  const bridge = installBridge(fakeModelConfigBridge(config, fail))
  const pinia = freshPinia()
  wrapper = mountInApp(SettingsPanel, pinia)
  useLocalSettingsStore().open('ai')
  await settleAsyncComponents()
  return bridge
}

const card = (id: string) => document.querySelector<HTMLButtonElement>(`[data-provider="${id}"]`)
const badgeOf = (id: string) => card(id)?.querySelector('.badge')?.textContent?.trim()
const keyInput = () => document.querySelector('.editor input[autocomplete="off"]')

/** A config holding a real key for `id`; the bridge hands it back masked, as 'sk-r****'. */
function withStoredKey(id: string, models: Record<string, object>): FakeConfig {
  const config = emptyConfig()
  config.providers[id] = { baseUrl: requireProviderCatalogEntry(id).baseUrl, apiKey: 'sk-real-secret', models }
  return config
}

async function selectCard(selector: string): Promise<void> {
  document.querySelector<HTMLButtonElement>(selector)?.click()
  await flushPromises()
}

/** Chooses `card`, leaves the masked key of `id` as shown and presses `button`: the patch carries no key. */
async function pressLeavingKeyAsShown(config: FakeConfig, id: string, card: string, button: string) {
  const bridge = await openCards(config)
  await selectCard(card)
  expect((keyInput() as HTMLInputElement).value).toBe('sk-r****')
  await click(button)
  const [patch] = payloadsOf(bridge, 'write_open_claw_providers_patch') as Array<{ patch: Record<string, object> }>
  expect(patch?.patch).toHaveProperty(id)
  expect(patch?.patch[id]).not.toHaveProperty('apiKey')
  return bridge
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeBridge()
  connectUiText(null)
  vi.restoreAllMocks()
})

describe('provider cards', () => {
  it('applying a provider writes it, its models and only the primary, and marks it primary', async () => {
    const config = emptyConfig()
    config.models = { 'other/x': { alias: 'keep' } }
    config.model = { fallbacks: ['other/x'] }
    const bridge = await openCards(config)
    expect(text('.primary-model')).toBe('Not set')
    expect(badgeOf('deepseek')).toBe('Needs setup')
    await selectCard('[data-provider="deepseek"]')
    expect(buttonNamed('Apply as primary').disabled).toBe(true)
    await type(keyInput(), ' sk-deep ')
    await click('Apply as primary')

    expect(payloadsOf(bridge, 'write_open_claw_providers_patch')).toEqual([
      {
        patch: {
          deepseek: {
            baseUrl: 'https://api.deepseek.com/v1',
            models: { 'deepseek-chat': {}, 'deepseek-reasoner': {} },
            api: 'openai-completions',
            apiKey: 'sk-deep',
          },
        },
      },
    ])
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([
      {
        models: { 'other/x': { alias: 'keep' }, 'deepseek/deepseek-chat': {}, 'deepseek/deepseek-reasoner': {} },
        model: { primary: 'deepseek/deepseek-chat' },
      },
    ])
    expect(config.model.fallbacks).toEqual(['other/x'])
    expect(text('.toast')).toBe('✓ Saved and set DeepSeek as primary model')
    expect(text('.primary-model')).toBe('DeepSeek · deepseek-chat')
    expect(badgeOf('deepseek')).toBe('Primary')
  })

  it('saving an untouched stored provider sends no key and leaves the primary alone', async () => {
    const config = withStoredKey('openai', { 'gpt-4o': {} })
    config.model = { primary: 'zai/glm-5' }
    const bridge = await pressLeavingKeyAsShown(config, 'openai', '[data-provider="openai"]', 'Save only')
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([{ models: { 'openai/gpt-4o': {} } }])
    expect(config.model.primary).toBe('zai/glm-5')
  })

  it.each([
    ['the providers patch', { write_open_claw_providers_patch: 'disk full' }, 'disk full'],
    ['the model write', { write_open_claw_model_config: 'locked' }, 'locked'],
    ['the environment write', { write_open_claw_env: 'env refused' }, 'env refused'],
    ['a thrown call', { write_open_claw_providers_patch: 'throw:bridge gone' }, 'bridge gone'],
  ])('a failure of %s is shown', async (_name, fail, shown) => {
    const bridge = await openCards(emptyConfig(), fail)
    await selectCard('[data-provider="minimax"]')
    await type(keyInput(), 'sk-mini')
    await click('Apply as primary')
    expect(text('.error')).toBe(shown)
    if ('write_open_claw_env' in fail) expect(payloadsOf(bridge, 'write_open_claw_env')).toEqual([{ patch: { MINIMAX_API_KEY: 'sk-mini' } }])
  })

  it('removing cleans the refs and the environment, and shows a removal that broke off', async () => {
    const config = emptyConfig()
    config.providers.zai = { baseUrl: 'u', apiKey: 'k-12345', models: { 'glm-5': {} } }
    config.models = { 'zai/glm-5': {} }
    config.model = { primary: 'zai/glm-5', fallbacks: [] }
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    const bridge = await openCards(config)
    await selectCard('[data-provider="zai"]')
    await click('Remove')
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([{ model: { primary: '', fallbacks: [] }, models: {} }])
    expect(payloadsOf(bridge, 'write_open_claw_env')).toEqual([{ patch: { ZHIPU_API_KEY: null } }])
    expect(text('.toast')).toBe('Removed 智谱 AI（GLM）')

  })

  it('a removal that broke off half-way is shown, not swallowed', async () => {
    const config = emptyConfig()
    config.providers.zai = { baseUrl: 'u', apiKey: 'k-12345', models: { 'glm-5': {} } }
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    await openCards(config, { write_open_claw_model_config: 'throw:connection lost' })
    await selectCard('[data-provider="zai"]')
    await click('Remove')
    expect(text('.error')).toBe('connection lost')
  })

  it('filters by tag: the image section only with all and recommended, zai under international', async () => {
    await openCards(emptyConfig())
    await click('China')
    expect(card('zai')).toBeNull()
    expect(document.querySelector('[data-image]')).toBeNull()
    await click('International')
    expect(card('zai')).not.toBeNull()
    await click('Recommended')
    expect(document.querySelectorAll('[data-image]')).toHaveLength(2)
  })

  it('a fallback already listed is not added twice; saving writes the list', async () => {
    const config = emptyConfig()
    config.model = { primary: 'a/1', fallbacks: ['b/2'] }
    config.models = { 'a/1': {}, 'b/2': {}, 'c/3': {} }
    const bridge = await openCards(config)
    await click('+ Add fallback')
    const manual = document.querySelector('input[placeholder^="Or type one"]')
    await type(manual, 'b/2')
    await click('Add')
    await type(manual, 'c/3')
    await click('Add')
    await click('Save')
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([{ model: { fallbacks: ['b/2', 'c/3'] } }])
    expect(text('.toast')).toBe('Fallback models saved')
  })
})

describe('image generation', () => {
  it('a refused key write stops before the image model is enabled', async () => {
    const bridge = await openCards(emptyConfig(), { write_open_claw_providers_patch: 'auth file locked' })
    await selectCard('[data-image="google-image"]')
    await type(keyInput(), 'AIza-key')
    await click('Enable image generation')
    expect(text('.error')).toBe('auth file locked')
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([])
  })

  it('enabling with the stored key left as shown writes neither the mask nor an environment key', async () => {
    const config = withStoredKey('minimax', { 'MiniMax-M2.7': {} })
    const bridge = await pressLeavingKeyAsShown(config, 'minimax', '[data-image="minimax-image"]', 'Enable image generation')
    expect(config.providers.minimax?.apiKey).toBe('sk-real-secret')
    expect(payloadsOf(bridge, 'write_open_claw_env')).toEqual([])
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([{ imageGenerationModel: { primary: 'minimax/image-01' } }])
  })

  it('enabling writes the model and the environment key; a refused disable is shown', async () => {
    const config = emptyConfig()
    const bridge = await openCards(config)
    await selectCard('[data-image="minimax-image"]')
    await type(keyInput(), 'sk-mm')
    await click('Enable image generation')
    expect(payloadsOf(bridge, 'write_open_claw_model_config')).toEqual([{ imageGenerationModel: { primary: 'minimax/image-01' } }])
    expect(payloadsOf(bridge, 'write_open_claw_env')).toEqual([{ patch: { MINIMAX_API_KEY: 'sk-mm' } }])
    expect(document.querySelector('[data-image="minimax-image"] .badge')?.textContent?.trim()).toBe('On')

    installBridge(fakeModelConfigBridge(config, { write_open_claw_model_config: 'config locked' }))
    await selectCard('[data-image="minimax-image"]')
    await click('Turn off')
    expect(text('.error')).toBe('config locked')
  })
})

describe('the key field', () => {
  const HINT = 'Leave blank to reuse the configured key; fill in to update it.'
  const editor = () => document.querySelector<HTMLElement>('.editor') ?? document.body
  const keyType = () => keyInput()?.getAttribute('type')
  const showButton = () => [...editor().querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Show')

  it.each([
    ['provider', '[data-provider="deepseek"]', '[data-provider="openai"]', false],
    ['image', '[data-image="minimax-image"]', '[data-image="google-image"]', true],
  ])('in the %s editor the key is hidden until shown, and hidden again for the next card', async (_, first, next, hinted) => {
    await openCards(emptyConfig())
    await selectCard(first)
    expect(keyType()).toBe('password')
    await click('Show', editor())
    expect(keyType()).toBe('text')
    await click('Hide', editor())
    expect(keyType()).toBe('password')
    await click('Show', editor())
    await type(keyInput(), 'sk-typed')
    await selectCard(next)
    expect(keyType()).toBe('password')
    expect((keyInput() as HTMLInputElement).value).toBe('')
    expect(editor().textContent?.includes(HINT)).toBe(hinted)
  })

  it.each([
    ['[data-provider="deepseek"]', '粘贴 DeepSeek API Key', true],
    ['[data-provider="ollama"]', 'No key required — apply directly', false],
    ['[data-image="google-image"]', '粘贴 Google AI Studio API Key（AIza...）', true],
  ])('%s asks for its own key, or offers nothing to enter', async (selector, placeholder, enterable) => {
    await openCards(emptyConfig())
    await selectCard(selector)
    const input = keyInput() as HTMLInputElement
    expect(input.placeholder).toBe(placeholder)
    expect(input.disabled).toBe(!enterable)
    expect(showButton() !== undefined).toBe(enterable)
  })
})
