import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { i18n } from '@/i18n'
import { connectUiText } from '@/lib/uiText'
import {
  modelRefQuickPicks,
  providerCatalog,
  providerPresets,
  requireProviderCatalogEntry,
} from '@/features/models/lib/providerCatalog'
import {
  PROVIDER_ID_PATTERN,
  filterProviderRows,
  primaryRefFor,
  providerEntry,
  providerRow,
  providerRows,
  shouldWriteApiKey,
  shouldWriteEnvKey,
  spareModelRefs,
  splitModelsText,
  withoutProviderModels,
  type ProviderSnapshot,
  type ProviderTag,
} from '@/features/models/lib/providerRules'

function snapshot(fields: Partial<ProviderSnapshot> = {}): ProviderSnapshot {
  return { providers: {}, models: {}, primaryModel: '', fallbacks: [], modelRefs: [], envVars: {}, ...fields }
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
})

afterEach(() => connectUiText(null))

describe('the catalogue', () => {
  it('holds thirteen providers in order, only ollama without a key, and builds its quick picks', () => {
    expect(providerCatalog.map((entry) => entry.id)).toEqual([
      'zai', 'deepseek', 'minimax', 'moonshot', 'qwen', 'xiaomi', 'google', 'anthropic', 'openai', 'openrouter',
      'xai', 'mistral', 'ollama',
    ])
    expect(providerCatalog.filter((entry) => !entry.apiKeyRequired).map((entry) => entry.id)).toEqual(['ollama'])
    expect(providerPresets.filter((preset) => preset.bucket === 'cn')).toHaveLength(5)
    expect(providerPresets.filter((preset) => preset.bucket === 'intl')).toHaveLength(8)
    // The international Kimi template takes the alternative address and only the default model.
    const kimi = providerPresets.find((preset) => preset.label === 'Kimi（国际·OpenClaw 默认）')
    expect(kimi).toMatchObject({ baseUrl: 'https://api.moonshot.ai/v1', modelIds: ['kimi-k2.5'] })
    expect(modelRefQuickPicks.map((pick) => pick.bucket).join()).toMatch(/^(cn,){10}(intl,){5}intl$/)
    expect(() => requireProviderCatalogEntry('nope')).toThrow('Missing provider catalog entry: nope')
  })
})

describe('provider rows', () => {
  it('build a detected row from the stored provider and the configured refs', () => {
    const row = providerRow(
      'my-local-llm',
      snapshot({
        providers: { 'my-local-llm': { baseURL: ' http://127.0.0.1:9/v1 ', models: [{ id: 'b' }, { id: ' a ' }], api: 'x', authHeader: 'yes' } },
        modelRefs: ['my-local-llm/c', 'other/z'],
        primaryModel: 'my-local-llm/c',
      }),
    )
    expect(row).toMatchObject({
      displayName: 'My Local Llm',
      description: 'Detected in your config',
      source: 'detected',
      baseUrl: 'http://127.0.0.1:9/v1',
      baseUrlLabel: 'Current URL',
      apiKeyRequired: true,
      authState: 'missing',
      isPrimary: true,
      models: ['a', 'b', 'c'],
      defaultModel: 'a',
      extras: { api: 'x' },
    })
  })

  it.each([
    ['a catalogue provider not in the config', 'deepseek', snapshot(), { authState: 'missing', models: ['deepseek-chat', 'deepseek-reasoner'], defaultModel: 'deepseek-chat', extras: { api: 'openai-completions' } }],
    ['ollama without any config', 'ollama', snapshot(), { authState: 'notRequired', isConfigured: true }],
    ['a stored masked key', 'openai', snapshot({ providers: { openai: { apiKey: 'sk-a****' } } }), { authState: 'configured', extras: {} }],
    ['a blank stored key', 'openai', snapshot({ providers: { openai: { apiKey: '  ' } } }), { authState: 'missing' }],
    ['a detected provider with no models, primary on it', 'x', snapshot({ providers: { x: {} }, primaryModel: 'x/m1' }), { models: [], defaultModel: 'm1' }],
  ])('%s', (_name, id, snap, expected) => {
    expect(providerRow(id, snap)).toMatchObject(expected)
  })

  it('lists every catalogue row, then the other stored ids sorted, and filters them by tag and text', () => {
    const snap = snapshot({ providers: { zeta: {}, lmstudio: {}, alpha: { apiKey: 'k' }, openai: { apiKey: 'k' } } })
    const rows = providerRows(snap)
    expect(rows.detected.map((row) => row.id)).toEqual(['alpha', 'lmstudio', 'zeta'])
    expect(rows.all).toHaveLength(16)
    const ids = (tag: ProviderTag, search = '') => filterProviderRows(rows.all, tag, search).map((row) => row.id)
    expect(ids('cn')).toEqual(['deepseek', 'minimax', 'moonshot', 'qwen', 'xiaomi'])
    expect(ids('intl')).toEqual(['zai', 'google', 'anthropic', 'openai', 'openrouter', 'xai', 'mistral', 'alpha', 'zeta'])
    expect(ids('local')).toEqual(['ollama', 'lmstudio'])
    expect(ids('configured')).toEqual(['openai', 'ollama', 'alpha'])
    expect(ids('recommended')).toHaveLength(13)
    expect(ids('all', '  GROK ')).toEqual(['xai'])
    expect(ids('all', '国内直连')).toEqual(['zai'])
  })
})

describe('key and environment rules', () => {
  it.each<[string | null, string, boolean, string]>([
    [null, '', false, 'nothing typed'],
    ['sk-o****', 'sk-o****', false, 'the masked key left as it was'],
    [null, 'abc****', false, 'any masked text'],
    [null, 'sk-new', true, 'a key with nothing stored'],
    ['****', 'sk-new', true, 'a key over a masked stored one'],
    ['sk-same', 'sk-same', false, 'the same real key again'],
    ['sk-old', 'sk-new', true, 'a different real key'],
  ])('stored %j, typed %j → %s (%s)', (storedKey, typed, expected) => {
    const snap = storedKey === null ? snapshot() : snapshot({ providers: { p: { apiKey: storedKey } } })
    expect(shouldWriteApiKey(snap, 'p', typed)).toBe(expected)
  })

  it.each([
    [{}, 'k', true],
    [{ MINIMAX_API_KEY: ' ' }, 'k', true],
    [{ MINIMAX_API_KEY: 'set' }, 'k', false],
    [{}, '  ', false],
  ])('env %j with value %j → %s', (envVars, value, expected) => {
    expect(shouldWriteEnvKey(snapshot({ envVars }), 'MINIMAX_API_KEY', value)).toBe(expected)
  })

  it.each([
    ['minimax', true],
    ['my-provider-2', true],
    ['MiniMax', false],
    ['a--b', false],
    ['-a', false],
    ['智谱', false],
    ['a b', false],
    ['', false],
  ])('provider id %j valid: %s', (id, valid) => {
    expect(PROVIDER_ID_PATTERN.test(id)).toBe(valid)
  })
})

describe('model refs around a provider', () => {
  const snap = snapshot({
    providers: { p: { baseUrl: 'u', apiKey: 'k****', models: { m2: {}, m1: {} }, api: 'openai-completions' } },
    models: { 'p/m1': { alias: 'one' }, 'q/x': {}, 'pp/y': {} },
    primaryModel: 'p/m1',
    fallbacks: ['p/m2', 'q/x'],
    modelRefs: ['p/m1', 'p/m2', 'pp/y', 'q/x', 'r/z'],
  })

  it('removing the primary provider empties the primary and drops its fallbacks and refs only', () => {
    expect(withoutProviderModels(snap, 'p')).toEqual({ models: { 'q/x': {}, 'pp/y': {} }, primary: '', fallbacks: ['q/x'] })
    expect(withoutProviderModels(snap, 'q').primary).toBe('p/m1')
  })

  it('spare refs are neither primary nor fallback', () => {
    expect(spareModelRefs(snap)).toEqual(['pp/y', 'r/z'])
    expect(spareModelRefs(snap, ['q/x'])).toEqual(['p/m2', 'pp/y', 'r/z'])
  })

  it('the stored entry reads the stored fields, empty when absent', () => {
    expect(providerEntry('p', snap)).toEqual({ id: 'p', baseUrl: 'u', apiKey: 'k****', modelIds: ['m1', 'm2'], extras: { api: 'openai-completions' } })
    expect(providerEntry('none', snap)).toEqual({ id: 'none', baseUrl: '', apiKey: '', modelIds: [], extras: {} })
  })

  it.each([
    ['minimax-portal', ['a', 'MiniMax-M2.7'], 'a', 'minimax-portal/a', 'minimax-portal/MiniMax-M2.7'],
    ['p', ['a', 'b'], 'a', 'p/b', 'p/b'],
    ['p', ['a', 'b'], 'a', 'p/gone', 'p/a'],
    ['p', ['a', 'b'], 'a', 'q/b', 'p/a'],
    ['p', ['a', 'b'], 'c', '', 'p/a'],
    ['p', ['b', 'a'], '', '', 'p/b'],
    ['p', [], 'a', '', ''],
  ])('primary for %s with %j (default %s, current %s) is %s', (id, models, defaultModel, current, expected) => {
    expect(primaryRefFor(id, models, defaultModel, current)).toBe(expected)
  })

  it('splits typed model ids at commas and line breaks', () => {
    expect(splitModelsText(' a, b\nc,,\r\n d ,')).toEqual(['a', 'b', 'c', 'd'])
  })
})
