import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { i18n } from '../../../../src/i18n'
import { connectUiText } from '../../../../src/lib/uiText'
import {
  modelPickerRows,
  modelRefsWithAliases,
  normalizeAiSnapshot,
  primaryModelIncompatibility,
} from '../../../../src/features/models/lib/aiSnapshot'
import { loadAiSnapshot } from '@/features/models/native'
import { providerAuthState, providerExtras, providerModelIds, titleFromProviderId } from '@/features/models/lib/providerRules'
import { removeBridge } from '../../../support/fakeBridge'

beforeEach(() => {
  connectUiText(i18n.global)
  i18n.global.locale.value = 'en'
})

afterEach(() => {
  removeBridge()
  connectUiText(null)
})

describe('normalizeAiSnapshot', () => {
  it('cleans and completes the answer', () => {
    const snapshot = normalizeAiSnapshot({
      defaultAgentId: '  ',
      providers: { openai: { apiKey: 'k' }, broken: 'x' },
      model: { primary: ' openai/gpt-5 ', imageGenerationModel: { primary: ' zai/glm-image ' } },
      models: { 'openai/gpt-5': { alias: 'GPT' }, 'b/m': 3 },
      fallbacks: [' b/m ', '', 'b/m', 'a/z'],
      modelRefs: ['x/y', 7],
      envVars: { A: '1', B: 2 },
    })
    expect(snapshot).toEqual({
      defaultAgentId: 'main',
      providers: { openai: { apiKey: 'k' } },
      model: { primary: ' openai/gpt-5 ', imageGenerationModel: { primary: ' zai/glm-image ' } },
      models: { 'openai/gpt-5': { alias: 'GPT' }, 'b/m': {} },
      primaryModel: 'openai/gpt-5',
      fallbacks: ['a/z', 'b/m'],
      modelRefs: ['a/z', 'b/m', 'openai/gpt-5', 'x/y'],
      imageGenerationModel: 'zai/glm-image',
      envVars: { A: '1' },
    })
  })

  it('reads nothing from a non-object answer', () => {
    expect(normalizeAiSnapshot(null).modelRefs).toEqual([])
  })
})

describe('picker rows', () => {
  it('lists aliases, marks a primary that is not configured, and sorts by reference', () => {
    const rows = modelPickerRows(
      normalizeAiSnapshot({
        primaryModel: 'm/current',
        models: { 'z/last': { alias: '   ' }, 'a/first': { alias: ' Fast ' } },
      }),
    )
    expect(rows).toEqual([
      { value: 'a/first', label: 'a/first (Fast)' },
      { value: 'm/current', label: 'm/current (current default)' },
      { value: 'z/last', label: 'z/last' },
    ])
  })

  it('does not list a configured primary twice', () => {
    const rows = modelPickerRows(normalizeAiSnapshot({ primaryModel: 'a/b', models: { 'a/b': {} } }))
    expect(rows).toEqual([{ value: 'a/b', label: 'a/b' }])
  })

  it('gives the settings screens references with their aliases', () => {
    expect(modelRefsWithAliases(normalizeAiSnapshot({ models: { 'b/x': { alias: 'X' }, 'a/y': {} } }))).toEqual([
      { ref: 'a/y', alias: '' },
      { ref: 'b/x', alias: 'X' },
    ])
  })

  it.each([
    ['zai/glm-image', true],
    ['  ZAI/GLM-Image ', true],
    ['glm-image', true],
    ['zai/glm-image-2', false],
    ['zai/glm-5', false],
  ])('%j is refused as primary: %s', (ref, refused) => {
    expect(primaryModelIncompatibility(ref) !== null).toBe(refused)
  })
})

describe('provider readers', () => {
  it('reads model ids, extras, auth state and titles', () => {
    expect(providerModelIds([{ id: ' b ' }, { id: 'a' }, 'x', { id: 'a' }])).toEqual(['a', 'b'])
    expect(providerModelIds({ m2: {}, m1: {} })).toEqual(['m1', 'm2'])
    expect(providerModelIds('nope')).toEqual([])
    expect(providerExtras({ api: ' openai-completions ', authHeader: 'true' })).toEqual({ api: 'openai-completions' })
    expect(providerExtras({ authHeader: true })).toEqual({ authHeader: true })
    expect(providerAuthState('ollama', {})).toBe('notRequired')
    expect(providerAuthState('x', {}, { apiKeyRequired: false })).toBe('notRequired')
    expect(providerAuthState('x', { apiKey: ' k ' })).toBe('configured')
    expect(providerAuthState('x', { apiKey: '  ' })).toBe('missing')
    expect(titleFromProviderId('open--router-ai')).toBe('Open Router Ai')
  })
})

describe('loadAiSnapshot', () => {
  it('reads an empty snapshot in a browser', async () => {
    expect(await loadAiSnapshot()).toEqual(normalizeAiSnapshot({}))
  })
})
