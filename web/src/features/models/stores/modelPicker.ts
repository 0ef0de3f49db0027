// Store `modelPicker`: the default-model picker of the session bar (desktop application only) and the
// short hint shown after the gateway's configuration was written.
//
// Used by other code:
//   useModelPickerStore(): primaryModel, rows, busy, error, configHint; refresh(), setPrimaryModel(ref),
//     flashConfigHint(text?)
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { isDesktop } from '@/lib/bridge'
import { nativeErrorText } from '@/lib/desktop/errors'
import { DESKTOP_ONLY_MODEL_WRITE, withBackupNote } from '@/lib/fixedTexts'
import { isRecord } from '@/lib/isRecord'
import { trimmedText } from '@/lib/text'
import { uiText } from '@/lib/uiText'
import { modelPickerRows, primaryModelIncompatibility, type ModelPickerRow } from '../lib/aiSnapshot'
import { loadAiSnapshot, writeModelConfig } from '../native'

export const CONFIG_HINT_MS = 14_000

export const useModelPickerStore = defineStore('modelPicker', () => {
  const primaryModel = ref('')
  const rows = ref<ModelPickerRow[]>([])
  const busy = ref(false)
  const error = ref<string | null>(null)
  const configHint = ref<string | null>(null)
  let configHintTimer: ReturnType<typeof setTimeout> | null = null

  async function refresh(): Promise<void> {
    error.value = null
    if (!isDesktop()) {
      primaryModel.value = ''
      rows.value = []
      return
    }
    try {
      const snapshot = await loadAiSnapshot()
      primaryModel.value = snapshot.primaryModel
      rows.value = modelPickerRows(snapshot)
    } catch (thrown) {
      primaryModel.value = ''
      rows.value = []
      error.value = nativeErrorText(thrown)
    }
  }

  function flashConfigHint(text?: string): void {
    configHint.value = text ?? uiText('openClawConfig.afterWriteHint')
    if (configHintTimer !== null) clearTimeout(configHintTimer)
    configHintTimer = setTimeout(() => {
      configHintTimer = null
      configHint.value = null
    }, CONFIG_HINT_MS)
  }

  async function setPrimaryModel(modelRef: string): Promise<void> {
    const chosen = modelRef.trim()
    if (chosen === '' || chosen === primaryModel.value.trim()) return
    const incompatible = primaryModelIncompatibility(chosen)
    if (incompatible !== null) {
      error.value = incompatible
      return
    }
    if (!isDesktop()) {
      error.value = DESKTOP_ONLY_MODEL_WRITE
      return
    }
    busy.value = true
    error.value = null
    try {
      const answer: unknown = await writeModelConfig({ model: { primary: chosen } })
      if (isRecord(answer) && answer.ok === false) {
        const backup = trimmedText(answer.backupPath)
        const text = typeof answer.error === 'string' ? answer.error : ''
        error.value = backup ? withBackupNote(text, backup) : text
        return
      }
      primaryModel.value = chosen
      await refresh()
      flashConfigHint()
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
    } finally {
      busy.value = false
    }
  }

  return { primaryModel, rows, busy, error, configHint, refresh, setPrimaryModel, flashConfigHint }
})

export type ModelPickerStore = ReturnType<typeof useModelPickerStore>
