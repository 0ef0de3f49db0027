// The `providers` tab: the stored providers edited by hand (base address, key, model ids), the provider
// templates, and deletion with the clean-up of the provider's model refs.
import { computed, ref } from 'vue'
import { isDesktop } from '@/lib/bridge'
import { nativeErrorText } from '@/lib/desktop/errors'
import { isRecord } from '@/lib/isRecord'
import { catalogEntry, type ProviderPreset } from '../lib/providerCatalog'
import { primaryRefFor, providerEntry, withoutProviderModels } from '../lib/providerRules'
import { trimmedText } from '@/lib/text'
import { uiText } from '@/lib/uiText'
import { useLocalSettingsStore } from '@/stores/localSettings'
import { normalizeAiSnapshot, type AiSnapshot } from '../lib/aiSnapshot'
import { loadAiSnapshot, writeModelConfig, writeProvidersPatch } from '../native'
import { afterModelWrite } from './afterWrite'
import {
  answerFailed,
  errorWithBackupNote,
  formProviderObject,
  modelsMapWith,
  providerPatchErrorText,
} from '../lib/providerWrites'

export function useProvidersForm() {
  const snapshot = ref<AiSnapshot>(normalizeAiSnapshot({}))
  const selectedId = ref<string | null>(null)
  const newMode = ref(false)
  const typedId = ref('')
  const baseUrl = ref('')
  const apiKey = ref('')
  const keyVisible = ref(false)
  const modelRows = ref<Array<{ id: string }>>([])
  const extras = ref<Record<string, unknown>>({})
  const error = ref('')
  const toast = ref('')
  const saving = ref(false)

  const storedIds = computed(() => Object.keys(snapshot.value.providers).sort((a, b) => a.localeCompare(b)))
  const formId = computed(() => (newMode.value ? typedId.value.trim() : (selectedId.value ?? '')))

  function fillFromStored(id: string | null): void {
    const entry = id === null ? null : providerEntry(id, snapshot.value)
    baseUrl.value = entry?.baseUrl ?? ''
    apiKey.value = entry?.apiKey ?? ''
    modelRows.value = (entry?.modelIds ?? []).map((modelId) => ({ id: modelId }))
    extras.value = { ...(entry?.extras ?? {}) }
  }

  async function load(): Promise<void> {
    error.value = ''
    toast.value = ''
    try {
      snapshot.value = await loadAiSnapshot()
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
      return
    }
    if (newMode.value) return
    const ids = storedIds.value
    if (selectedId.value === null || !ids.includes(selectedId.value)) selectedId.value = ids[0] ?? null
    fillFromStored(selectedId.value)
  }

  function select(id: string): void {
    newMode.value = false
    selectedId.value = id
    error.value = ''
    fillFromStored(id)
  }

  function startNew(): void {
    newMode.value = true
    typedId.value = ''
    baseUrl.value = ''
    apiKey.value = ''
    modelRows.value = [{ id: '' }]
    extras.value = {}
    error.value = ''
    toast.value = ''
  }

  function applyPreset(preset: ProviderPreset): void {
    error.value = ''
    const stored = preset.id in snapshot.value.providers
    if (stored) select(preset.id)
    else {
      startNew()
      typedId.value = preset.id
    }
    baseUrl.value = preset.baseUrl
    modelRows.value = preset.modelIds.length > 0 ? preset.modelIds.map((id) => ({ id })) : [{ id: '' }]
    extras.value = { ...preset.extras }
    toast.value = uiText(stored ? 'settings.providerPresetApplied' : 'settings.providerPresetFilled', {
      label: preset.label,
    })
  }

  async function save(): Promise<void> {
    if (!isDesktop()) {
      error.value = uiText('settings.desktopOnlyProviders')
      return
    }
    const built = formProviderObject(
      {
        newMode: newMode.value,
        typedId: typedId.value,
        selectedId: selectedId.value ?? '',
        baseUrl: baseUrl.value,
        key: apiKey.value,
        modelIds: modelRows.value.map((row) => row.id),
        extras: extras.value,
      },
      snapshot.value,
    )
    if (!built.ok) {
      error.value = built.error
      return
    }
    const { id, object } = built.value
    saving.value = true
    error.value = ''
    try {
      const answer: unknown = await writeProvidersPatch({ [id]: object })
      if (answerFailed(answer)) {
        error.value = providerPatchErrorText(answer)
        return
      }
      useLocalSettingsStore().noteGatewayReload()
      const primaryError = await makePrimaryWhenUnset(id, Object.keys(object.models as object))
      const backups = ['backupPath', 'agentModelsBackupPath', 'authProfilesBackupPath'].some(
        (member) => isRecord(answer) && trimmedText(answer[member]) !== '',
      )
      const saved = uiText('settings.providerSaved', { id })
      newMode.value = false
      selectedId.value = id
      await load()
      await afterModelWrite()
      toast.value = backups ? `${saved} ${uiText('settings.providerBackupNote')}` : saved
      if (primaryError !== '') error.value = primaryError
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
    } finally {
      saving.value = false
    }
  }

  /**
   * With no primary model configured, chat has nothing to answer with: the saved provider becomes primary
   * by the card screen's rule and its models join the picker. '' or the text of a refused write.
   */
  async function makePrimaryWhenUnset(id: string, models: string[]): Promise<string> {
    const before = snapshot.value
    if (before.primaryModel !== '' || models.length === 0 || !isDesktop()) {
      return ''
    }
    const primary = primaryRefFor(id, models, catalogEntry(id)?.defaultModel ?? '', '')
    const answer: unknown = await writeModelConfig({
      model: { primary },
      models: modelsMapWith(before, id, models),
    })
    return answerFailed(answer) ? errorWithBackupNote(answer) : ''
  }

  async function remove(): Promise<void> {
    const id = selectedId.value
    if (newMode.value || id === null) return
    if (!window.confirm(uiText('settings.deleteProviderConfirm', { id }))) return
    if (!isDesktop()) {
      error.value = uiText('settings.desktopOnlyProviders')
      return
    }
    saving.value = true
    error.value = ''
    try {
      const removed: unknown = await writeProvidersPatch({ [id]: null })
      if (answerFailed(removed)) {
        error.value = providerPatchErrorText(removed)
        return
      }
      useLocalSettingsStore().noteGatewayReload()
      const rest = withoutProviderModels(snapshot.value, id)
      const cleaned: unknown = await writeModelConfig({
        model: { primary: rest.primary, fallbacks: rest.fallbacks },
        models: rest.models,
      })
      selectedId.value = null
      await load()
      await afterModelWrite()
      if (answerFailed(cleaned)) {
        error.value = errorWithBackupNote(cleaned)
        return
      }
      toast.value = uiText('settings.providerDeleted', { id })
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
    } finally {
      saving.value = false
    }
  }

  return {
    snapshot, selectedId, newMode, typedId, baseUrl, apiKey, keyVisible, modelRows, extras, error, toast, saving,
    storedIds, formId, load, select, startNew, applyPreset, save, remove,
    addModelRow: () => (modelRows.value = [...modelRows.value, { id: '' }]),
    removeModelRow: (index: number) => (modelRows.value = modelRows.value.filter((_, at) => at !== index)),
  }
}
