// The `model` tab: the primary model ref and the configured models with their aliases, and the restore
// of the newest configuration backup.
import { ref } from 'vue'
import { TEXT } from '@/i18n/textAliases'
import { isDesktop } from '@/lib/bridge'
import { nativeErrorText } from '@/lib/desktop/errors'
import { isRecord } from '@/lib/isRecord'
import { trimmedText } from '@/lib/text'
import { uiText } from '@/lib/uiText'
import { useLocalSettingsStore } from '@/stores/localSettings'
import { modelRefsWithAliases } from '../lib/aiSnapshot'
import { loadAiSnapshot, restoreLatestBackup, writeModelConfig } from '../native'
import { useModelPickerStore } from '../stores/modelPicker'
import { afterModelWrite } from './afterWrite'
import { answerFailed, errorWithBackupNote, modelFormPayload, type AliasRow } from '../lib/providerWrites'

export function useModelForm() {
  const primary = ref('')
  const aliasRows = ref<AliasRow[]>([])
  const error = ref('')
  const toast = ref('')
  const busy = ref(false)

  async function load(): Promise<void> {
    try {
      const snapshot = await loadAiSnapshot()
      primary.value = snapshot.primaryModel
      aliasRows.value = modelRefsWithAliases(snapshot)
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
      primary.value = ''
      aliasRows.value = []
    }
  }

  function quickPick(ref: string): void {
    if (ref === '') return
    primary.value = ref
    error.value = ''
  }

  function addRow(): void {
    aliasRows.value = [...aliasRows.value, { ref: '', alias: '' }]
  }

  function removeRow(index: number): void {
    aliasRows.value = aliasRows.value.filter((_, at) => at !== index)
  }

  async function save(): Promise<void> {
    if (!isDesktop()) {
      error.value = uiText('settings.desktopOnlyModel')
      return
    }
    const built = modelFormPayload(primary.value, aliasRows.value)
    if (!built.ok) {
      error.value = built.error
      return
    }
    busy.value = true
    error.value = ''
    try {
      const answer: unknown = await writeModelConfig(built.value)
      if (answerFailed(answer)) {
        error.value = errorWithBackupNote(answer)
        return
      }
      const backup = isRecord(answer) ? trimmedText(answer.backupPath) : ''
      toast.value = uiText(backup !== '' ? 'settings.modelSavedWithBackup' : 'settings.modelSaved')
      await afterModelWrite()
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
    } finally {
      busy.value = false
    }
  }

  /** Rolls all of openclaw.json back (channels included), so the user is asked first. */
  async function restore(): Promise<void> {
    if (!isDesktop()) {
      error.value = uiText('settings.desktopOnlyRestore')
      return
    }
    if (!window.confirm(uiText(TEXT.restoreConfirm))) return
    busy.value = true
    error.value = ''
    try {
      const answer: unknown = await restoreLatestBackup()
      if (answerFailed(answer)) {
        error.value = errorWithBackupNote(answer)
        return
      }
      useLocalSettingsStore().noteGatewayReload()
      const used = isRecord(answer) ? trimmedText(answer.backupUsed) : ''
      toast.value = uiText('settings.modelRestoredFrom', { path: used })
      await load()
      const picker = useModelPickerStore()
      await picker.refresh()
      picker.flashConfigHint()
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
    } finally {
      busy.value = false
    }
  }

  return { primary, aliasRows, error, toast, busy, load, quickPick, addRow, removeRow, save, restore }
}
