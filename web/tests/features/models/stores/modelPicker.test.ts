import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { i18n } from '../../../../src/i18n'
import { connectUiText } from '../../../../src/lib/uiText'
import { DESKTOP_ONLY_MODEL_WRITE } from '../../../../src/lib/fixedTexts'
import { useModelPickerStore } from '../../../../src/features/models/stores/modelPicker'
import { FakeBridge, installBridge, removeBridge } from '../../../support/fakeBridge'

function pickerStore(primary = '') {
  const picker = useModelPickerStore()
  picker.primaryModel = primary
  return picker
}

beforeEach(() => {
  setActivePinia(createPinia())
  connectUiText(i18n.global)
  i18n.global.locale.value = 'en'
})

afterEach(() => {
  vi.useRealTimers()
  removeBridge()
  connectUiText(null)
})

describe('picker actions', () => {
  it('is empty in a browser', async () => {
    const picker = pickerStore('stale')
    picker.rows = [{ value: 'a', label: 'a' }]
    picker.error = 'old trouble'
    await picker.refresh()
    expect([picker.primaryModel, picker.rows, picker.error, picker.busy]).toEqual(['', [], null, false])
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
    const state = pickerStore('old/model')
    await state.refresh()
    expect(state.primaryModel).toBe('')
    expect(state.rows).toEqual([])
    expect(state.error).toBe(text)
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
    const state = pickerStore('a/one')
    await state.setPrimaryModel(' b/two ')
    expect(bridge.calls[0]).toEqual({ key: 'write_open_claw_model_config', args: { payload: { model: { primary: 'b/two' } } } })
    expect(state.primaryModel).toBe('b/two')
    expect(state.rows.map((row) => row.value)).toEqual(['a/one', 'b/two'])
    expect(state.busy).toBe(false)
    expect(state.configHint).toMatch(/^Saved locally\./)
  })

  it.each([
    ['the current primary', 'a/one', null],
    ['a blank reference', '   ', null],
    ['glm-image', 'zai/glm-image', 'glm-image'],
  ])('does not write %s', async (_what, ref, errorPart) => {
    const bridge = installBridge(new FakeBridge(() => ({ ok: true })))
    const state = pickerStore(' a/one ')
    await state.setPrimaryModel(ref)
    expect(bridge.calls).toEqual([])
    expect(state.configHint).toBeNull()
    if (errorPart === null) expect(state.error).toBeNull()
    else expect(state.error).toContain(errorPart)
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
    const state = pickerStore('a/one')
    await state.setPrimaryModel('b/two')
    expect(state.error).toBe('写入失败（备份：C:/b.json）')
    await state.setPrimaryModel('b/two')
    expect(state.error).toBe('plain')
    await state.setPrimaryModel('b/two')
    expect(state.error).toBe('Command write_open_claw_model_config is not available in this build')
    expect(state.primaryModel).toBe('a/one')
    expect(state.busy).toBe(false)
    removeBridge()
    await state.setPrimaryModel('b/two')
    expect(state.error).toBe(DESKTOP_ONLY_MODEL_WRITE)
    expect(state.configHint).toBeNull()
  })
})

describe('configuration hint', () => {
  it('shows for 14 s after the last call', () => {
    vi.useFakeTimers()
    const picker = useModelPickerStore()
    picker.flashConfigHint('saved')
    expect(picker.configHint).toBe('saved')
    vi.advanceTimersByTime(10_000)
    picker.flashConfigHint()
    expect(picker.configHint).toMatch(/^Saved locally\./)
    vi.advanceTimersByTime(13_999)
    expect(picker.configHint).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(picker.configHint).toBeNull()
  })
})
