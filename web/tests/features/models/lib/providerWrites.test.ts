import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { i18n } from '@/i18n'
import { connectUiText } from '@/lib/uiText'
import { providerRow, type ProviderSnapshot } from '@/features/models/lib/providerRules'
import {
  cardProviderObject,
  formProviderObject,
  imageProviderObject,
  modelFormPayload,
  modelsMapWith,
  providerPatchErrorText,
  type ProviderFormInput,
} from '@/features/models/lib/providerWrites'

function snapshot(fields: Partial<ProviderSnapshot> = {}): ProviderSnapshot {
  return { providers: {}, models: {}, primaryModel: '', fallbacks: [], modelRefs: [], envVars: {}, ...fields }
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
})

afterEach(() => connectUiText(null))

describe('the providers tab payload', () => {
  const stored = snapshot({
    providers: {
      legacy: { baseURL: 'http://old/v1', apiKey: 'sk-l****', models: { m1: { contextWindow: 9 } } },
      both: { baseUrl: 'a', baseURL: 'b' },
    },
  })
  const input = (fields: Partial<ProviderFormInput>): ProviderFormInput => ({
    newMode: false, typedId: '', selectedId: 'legacy', baseUrl: ' http://new/v1 ', key: 'sk-l****',
    modelIds: ['m1', ' m2 ', ''], extras: { api: 'openai-completions' }, ...fields,
  })

  it('keeps a baseURL provider under baseURL, keeps model options and never sends the masked key', () => {
    expect(formProviderObject(input({}), stored)).toEqual({
      ok: true,
      value: {
        id: 'legacy',
        object: { baseURL: 'http://new/v1', models: { m1: { contextWindow: 9 }, m2: {} }, api: 'openai-completions' },
      },
    })
  })

  it.each([
    ['a new provider speaks the common protocol', { newMode: true, typedId: ' fresh ', key: ' sk-real ', extras: {} }, { id: 'fresh', member: 'baseUrl', apiKey: 'sk-real', api: 'openai-completions' }],
    ['a new provider keeps its template protocol', { newMode: true, typedId: 'x', extras: { api: 'anthropic-messages' } }, { id: 'x', member: 'baseUrl', apiKey: undefined, api: 'anthropic-messages' }],
    ['a stored provider without a protocol stays so', { selectedId: 'both', extras: {} }, { id: 'both', member: 'baseUrl', apiKey: undefined, api: undefined }],
  ])('%s', (_name, fields, expected) => {
    const built = formProviderObject(input(fields), stored)
    if (!built.ok) throw new Error(built.error)
    expect(built.value.id).toBe(expected.id)
    expect(built.value.object[expected.member]).toBe('http://new/v1')
    expect(built.value.object.apiKey).toBe(expected.apiKey)
    expect(built.value.object.api).toBe(expected.api)
  })

  it.each([
    [{ modelIds: ['ok', 'minimax/MiniMax-M2.7'] }, /slash/],
    [{ newMode: true, typedId: 'Mini Max' }, /lowercase/],
    [{ newMode: true, typedId: '' }, /lowercase/],
  ])('refuses %j before anything is sent', (fields, text) => {
    const built = formProviderObject(input(fields), stored)
    expect(built.ok).toBe(false)
    if (!built.ok) expect(built.error).toMatch(text)
  })
})

describe('the model tab payload', () => {
  it('stores {} for a blank alias and drops rows with a blank ref', () => {
    expect(
      modelFormPayload(' p/a ', [
        { ref: 'p/a', alias: ' ' },
        { ref: ' p/b ', alias: ' Bee ' },
        { ref: '  ', alias: 'lost' },
      ]),
    ).toEqual({ ok: true, value: { model: { primary: 'p/a' }, models: { 'p/a': {}, 'p/b': { alias: 'Bee' } } } })
  })

  it.each([
    ['  ', 'Please fill in the default model field first.'],
    ['zai/GLM-Image', /glm-image is Zhipu/],
    ['glm-image', /glm-image is Zhipu/],
  ])('refuses the primary %j', (primary, text) => {
    const built = modelFormPayload(primary, [])
    expect(built.ok).toBe(false)
    if (!built.ok) expect(built.error).toMatch(text)
  })
})

describe('the provider card payloads', () => {
  const snap = snapshot({
    providers: { minimax: { baseUrl: 'https://stored/v1', apiKey: 'sk-m****', models: { 'MiniMax-M2.7': {} }, api: 'openai-completions' } },
    models: { 'minimax/MiniMax-M2.7': { alias: 'mm' }, 'minimax/old': {}, 'other/x': { alias: 'x' } },
  })

  it.each([
    ['the masked key left in place', 'sk-m****', 'main', '', undefined, 'https://api.minimaxi.com/v1'],
    ['a new real key, alternative address', ' sk-new ', 'alt', '', 'sk-new', 'https://api.minimax.io/v1'],
    ['a typed address', '', 'alt', ' http://127.0.0.1:1/v1 ', undefined, 'http://127.0.0.1:1/v1'],
  ] as const)('%s', (_name, keyInput, baseChoice, baseInput, apiKey, baseUrl) => {
    const row = providerRow('minimax', snap)
    const object = cardProviderObject(row, { baseInput, baseChoice, models: ['MiniMax-M2.7', 'new'], keyInput }, snap)
    expect(object).toEqual({
      baseUrl,
      models: { 'MiniMax-M2.7': {}, new: {} },
      api: 'openai-completions',
      ...(apiKey ? { apiKey } : {}),
    })
  })

  it('replaces only this provider refs in the model map and keeps options', () => {
    expect(modelsMapWith(snap, 'minimax', ['MiniMax-M2.7', 'new'])).toEqual({
      'other/x': { alias: 'x' },
      'minimax/MiniMax-M2.7': { alias: 'mm' },
      'minimax/new': {},
    })
  })

  it('builds the image provider from the catalogue when nothing is stored and drops a stored key', () => {
    expect(imageProviderObject('google', 'AIza-new', snapshot())).toEqual({
      baseUrl: 'https://generativelanguage.googleapis.com/v1beta/openai',
      api: 'openai-completions',
      models: { 'gemini-3.1-pro': {} },
      apiKey: 'AIza-new',
    })
    const kept = imageProviderObject('minimax', 'sk-m****', snap)
    expect(kept).toEqual({ baseUrl: 'https://stored/v1', api: 'openai-completions', models: { 'MiniMax-M2.7': {} } })
  })

  it('lists every backup made in a refused providers patch', () => {
    expect(providerPatchErrorText({ ok: false, error: 'disk full', agentModelsBackupPath: '/a', backupPath: '/c' })).toBe(
      'disk full — Config backup (models): /a — Full config backup: /c — If unsure, copy this entire message and send to support.',
    )
  })
})
