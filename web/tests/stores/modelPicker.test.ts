import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { i18n } from '../../src/i18n'
import { connectUiText } from '../../src/lib/uiText'
import {
  DESKTOP_ONLY_MODEL_WRITE,
  loadAiSnapshot,
  modelPickerRows,
  modelRefsWithAliases,
  normalizeAiSnapshot,
  primaryModelIncompatibility,
  providerAuthState,
  providerExtras,
  providerModelIds,
  refreshOpenClawModelPicker,
  setOpenClawPrimaryModel,
  titleFromProviderId,
  type ModelPickerState,
} from '../../src/stores/modelPicker'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'

function pickerState(primary = ''): ModelPickerState {
  return { openClawPrimaryModel: primary, openClawModelPickerRows: [], openClawPrimaryBusy: false, openClawPrimaryPickerError: null }
}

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

describe('picker actions', () => {
  it('is empty in a browser', async () => {
    const state = pickerState('stale')
    state.openClawModelPickerRows = [{ value: 'a', label: 'a' }]
    await refreshOpenClawModelPicker(state)
    expect(state).toEqual(pickerState())
    expect(await loadAiSnapshot()).toEqual(normalizeAiSnapshot({}))
  })

  it.each([
    [{ ok: false, error: 'config broken' }, 'config broken'],
    [{ ok: false }, 'Failed to read OpenClaw AI configuration'],
    ['Command read_open_claw_ai_snapshot is not available in this build', 'Command read_open_claw_ai_snapshot is not available in this build'],
  ])('shows why the snapshot could not be read (%j)', async (answer, text) => {
    installBridge(
      new FakeBridge(() => {
        if (typeof answer === 'string') throw answer
        return answer
      }),
    )
    const state = pickerState('old/model')
    await refreshOpenClawModelPicker(state)
    expect(state.openClawPrimaryModel).toBe('')
    expect(state.openClawModelPickerRows).toEqual([])
    expect(state.openClawPrimaryPickerError).toBe(text)
  })

  it('writes a new primary, refreshes the rows and flashes the hint', async () => {
    let primary = 'a/one'
    const bridge = installBridge(
      new FakeBridge((key, args) => {
        if (key === 'write_open_claw_model_config') {
          primary = ((args.payload as { model: { primary: string } }).model.primary)
          return { ok: true, backupPath: '/tmp/b.json' }
        }
        return { primaryModel: primary, models: { 'a/one': {}, 'b/two': {} } }
      }),
    )
    const state = pickerState('a/one')
    const flash = vi.fn()
    await setOpenClawPrimaryModel(state, ' b/two ', flash)
    expect(bridge.calls[0]).toEqual({ key: 'write_open_claw_model_config', args: { payload: { model: { primary: 'b/two' } } } })
    expect(state.openClawPrimaryModel).toBe('b/two')
    expect(state.openClawModelPickerRows.map((row) => row.value)).toEqual(['a/one', 'b/two'])
    expect(state.openClawPrimaryBusy).toBe(false)
    expect(flash).toHaveBeenCalledOnce()
  })

  it.each([
    ['the current primary', 'a/one', null],
    ['a blank reference', '   ', null],
    ['glm-image', 'zai/glm-image', 'glm-image'],
  ])('does not write %s', async (_what, ref, errorPart) => {
    const bridge = installBridge(new FakeBridge(() => ({ ok: true })))
    const state = pickerState(' a/one ')
    const flash = vi.fn()
    await setOpenClawPrimaryModel(state, ref, flash)
    expect(bridge.calls).toEqual([])
    expect(flash).not.toHaveBeenCalled()
    if (errorPart === null) expect(state.openClawPrimaryPickerError).toBeNull()
    else expect(state.openClawPrimaryPickerError).toContain(errorPart)
  })

  it('explains a refused write with its backup, a rejected call with its text, and a browser', async () => {
    const answers: unknown[] = [{ ok: false, error: '写入失败', backupPath: 'C:/b.json' }, { ok: false, error: 'plain' }]
    installBridge(
      new FakeBridge(() => {
        const answer = answers.shift()
        if (answer === undefined) throw 'Command write_open_claw_model_config is not available in this build'
        return answer
      }),
    )
    const state = pickerState('a/one')
    const flash = vi.fn()
    await setOpenClawPrimaryModel(state, 'b/two', flash)
    expect(state.openClawPrimaryPickerError).toBe('写入失败（备份：C:/b.json）')
    await setOpenClawPrimaryModel(state, 'b/two', flash)
    expect(state.openClawPrimaryPickerError).toBe('plain')
    await setOpenClawPrimaryModel(state, 'b/two', flash)
    expect(state.openClawPrimaryPickerError).toBe('Command write_open_claw_model_config is not available in this build')
    expect(state.openClawPrimaryModel).toBe('a/one')
    expect(state.openClawPrimaryBusy).toBe(false)
    removeBridge()
    await setOpenClawPrimaryModel(state, 'b/two', flash)
    expect(state.openClawPrimaryPickerError).toBe(DESKTOP_ONLY_MODEL_WRITE)
    expect(flash).not.toHaveBeenCalled()
  })
})
