// State and actions of the provider card screen: the snapshot, the filters, the provider editor and the
// fallback editor. The image-generation editor is in useImageGeneration.ts and shares this state.
import { computed, ref, watch, type Ref } from 'vue'
import { isDesktop } from '@/lib/bridge'
import { nativeErrorText } from '@/lib/desktop/errors'
import { imageGenerationCatalog } from '../lib/providerCatalog'
import {
  filterProviderRows,
  primaryRefFor,
  providerModelIds,
  providerRows,
  refBelongsTo,
  shouldWriteEnvKey,
  splitModelsText,
  withoutProviderModels,
  type ProviderRow,
  type ProviderTag,
} from '../lib/providerRules'
import { normalizeAiSnapshot, type AiSnapshot } from '../lib/aiSnapshot'
import { loadAiSnapshot, writeEnv, writeModelConfig, writeProvidersPatch } from '../native'
import { afterModelWrite } from './afterWrite'
import { answerFailed, cardProviderObject, failureText, modelsMapWith, realKey } from '../lib/providerWrites'
import { uiText } from '@/lib/uiText'
import { useLocalSettingsStore } from '@/stores/localSettings'

export const TOAST_MS = 5_000

export function useAiProviderSetup(open: Ref<boolean>) {
  const snapshot = ref<AiSnapshot>(normalizeAiSnapshot({}))
  const toast = ref('')
  const error = ref('')
  const search = ref('')
  const tag = ref<ProviderTag>('all')
  const selectedId = ref<string | null>(null)
  const keyInput = ref('')
  const keyVisible = ref(false)
  const baseChoice = ref<'main' | 'alt'>('main')
  const baseInput = ref('')
  const modelsEditing = ref(false)
  const modelsText = ref('')
  const saving = ref(false)
  const fallbacks = ref<string[]>([])
  const fallbackInput = ref('')
  const fallbackEditorOpen = ref(false)
  const fallbackSaving = ref(false)
  let toastTimer: ReturnType<typeof setTimeout> | null = null
  // Noted as soon as something reached the files, so a later failure still restarts the gateway.
  const noteWrite = () => useLocalSettingsStore().noteGatewayReload()

  const rows = computed(() => providerRows(snapshot.value))
  const filteredRows = computed(() => filterProviderRows(rows.value.all, tag.value, search.value))
  const selectedRow = computed(() => rows.value.all.find((row) => row.id === selectedId.value) ?? null)
  const formModels = computed(() =>
    modelsEditing.value || modelsText.value.trim() !== ''
      ? splitModelsText(modelsText.value)
      : (selectedRow.value?.models ?? []),
  )
  const primaryRow = computed(() => {
    const primary = snapshot.value.primaryModel
    return primary === '' ? null : (rows.value.all.find((row) => refBelongsTo(primary, row.id)) ?? null)
  })

  function showToast(text: string): void {
    toast.value = text
    error.value = ''
    if (toastTimer !== null) clearTimeout(toastTimer)
    toastTimer = setTimeout(() => {
      toastTimer = null
      toast.value = ''
    }, TOAST_MS)
  }

  async function reload(): Promise<boolean> {
    try {
      snapshot.value = await loadAiSnapshot()
      fallbacks.value = [...snapshot.value.fallbacks]
      return true
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
      return false
    }
  }

  function selectRow(row: ProviderRow): void {
    if (selectedId.value === row.id) {
      selectedId.value = null
      return
    }
    selectedId.value = row.id
    modelsEditing.value = false
    keyVisible.value = false
    const stored = row.raw
    keyInput.value = typeof stored?.apiKey === 'string' ? stored.apiKey : ''
    baseInput.value = row.baseUrl || row.catalog?.baseUrl || ''
    baseChoice.value = row.baseUrlAlt !== '' && row.baseUrlAlt === baseInput.value.trim() ? 'alt' : 'main'
    const storedIds = stored ? providerModelIds(stored.models) : []
    modelsText.value = (storedIds.length > 0 ? storedIds : row.models).join(', ')
  }

  function chooseBase(choice: 'main' | 'alt'): void {
    const row = selectedRow.value
    if (!row) return
    baseChoice.value = choice
    baseInput.value = choice === 'alt' ? row.baseUrlAlt : row.catalog?.baseUrl || row.baseUrl
  }

  function toggleModelsEditing(): void {
    if (!modelsEditing.value) modelsText.value = formModels.value.join(', ')
    modelsEditing.value = !modelsEditing.value
  }

  /** Writes the selected provider; `apply` also makes it primary. */
  async function saveProvider(apply: boolean): Promise<void> {
    const row = selectedRow.value
    if (!row || !isDesktop()) return
    const models = formModels.value
    if (models.length === 0) {
      error.value = uiText('aiProvider.needOneModel')
      return
    }
    saving.value = true
    error.value = ''
    const before = snapshot.value
    try {
      const object = cardProviderObject(
        row,
        { baseInput: baseInput.value, baseChoice: baseChoice.value, models, keyInput: keyInput.value },
        before,
      )
      const patched: unknown = await writeProvidersPatch({ [row.id]: object })
      if (answerFailed(patched)) {
        error.value = failureText(patched, uiText('aiProvider.saveFailed'))
        return
      }
      noteWrite()
      const payload: Record<string, unknown> = { models: modelsMapWith(before, row.id, models) }
      if (apply) payload.model = { primary: primaryRefFor(row.id, models, row.defaultModel, before.primaryModel) }
      const written: unknown = await writeModelConfig(payload)
      if (answerFailed(written)) {
        error.value = failureText(written, uiText('aiProvider.setModelFailed'))
        return
      }
      const envFailures = await writeProviderEnv(row.id, realKey(keyInput.value), before)
      await reload()
      selectedId.value = null
      modelsEditing.value = false
      await afterModelWrite()
      showToast(uiText(apply ? 'aiProvider.savedAsPrimary' : 'aiProvider.configSaved', { name: row.displayName }))
      if (envFailures.length > 0) error.value = envFailures.join(' — ')
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
    } finally {
      saving.value = false
    }
  }

  /** The environment keys a provider's tools read; a refused write is reported, not swallowed. */
  async function writeProviderEnv(id: string, key: string, before: AiSnapshot): Promise<string[]> {
    if (key === '' || !isDesktop()) return []
    const names = envNamesOf(id).filter((name) => shouldWriteEnvKey(before, name, key))
    const failures: string[] = []
    for (const name of names) {
      const answer: unknown = await writeEnv({ [name]: key })
      if (answerFailed(answer)) failures.push(failureText(answer, uiText('aiProvider.saveFailed')))
    }
    return failures
  }

  async function removeProvider(): Promise<void> {
    const row = selectedRow.value
    if (!row?.raw || !window.confirm(uiText('aiProvider.confirmRemove', { name: row.displayName }))) return
    if (!isDesktop()) return
    saving.value = true
    error.value = ''
    try {
      const removed: unknown = await writeProvidersPatch({ [row.id]: null })
      if (answerFailed(removed)) {
        error.value = failureText(removed, uiText('aiProvider.removeFailed'))
        return
      }
      noteWrite()
      const rest = withoutProviderModels(snapshot.value, row.id)
      const cleaned: unknown = await writeModelConfig({
        model: { primary: rest.primary, fallbacks: rest.fallbacks },
        models: rest.models,
      })
      if (answerFailed(cleaned)) {
        error.value = failureText(cleaned, uiText('aiProvider.cleanupFailed'))
        return
      }
      const envFailures: string[] = []
      for (const name of envNamesOf(row.id)) {
        const answer: unknown = await writeEnv({ [name]: null })
        if (answerFailed(answer)) envFailures.push(failureText(answer, uiText('aiProvider.removeFailed')))
      }
      await reload()
      selectedId.value = null
      await afterModelWrite()
      showToast(uiText('aiProvider.removed', { name: row.displayName }))
      if (envFailures.length > 0) error.value = envFailures.join(' — ')
    } catch (thrown) {
      // A removal that broke off half-way must not look like nothing happened.
      error.value = nativeErrorText(thrown)
    } finally {
      saving.value = false
    }
  }

  function addFallback(ref: string): void {
    const text = ref.trim()
    if (text !== '' && !fallbacks.value.includes(text)) fallbacks.value = [...fallbacks.value, text]
    fallbackInput.value = ''
  }

  function removeFallback(ref: string): void {
    fallbacks.value = fallbacks.value.filter((entry) => entry !== ref)
  }

  async function saveFallbacks(): Promise<void> {
    if (!isDesktop()) return
    fallbackSaving.value = true
    try {
      const list = [...fallbacks.value]
      const answer: unknown = await writeModelConfig({ model: { fallbacks: list } })
      if (answerFailed(answer)) {
        error.value = failureText(answer, uiText('aiProvider.saveFailed'))
        return
      }
      snapshot.value = { ...snapshot.value, fallbacks: list, model: { ...snapshot.value.model, fallbacks: list } }
      noteWrite()
      showToast(uiText('aiProvider.fallbackSaved'))
      await afterModelWrite()
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
    } finally {
      fallbackSaving.value = false
    }
  }

  watch(
    open,
    (isOpen) => {
      if (isOpen) void reload()
      else {
        selectedId.value = null
        toast.value = ''
        error.value = ''
      }
    },
    { immediate: true },
  )

  return {
    snapshot, toast, error, search, tag, selectedId, keyInput, keyVisible, baseChoice, baseInput,
    modelsEditing, modelsText, saving, fallbacks, fallbackInput, fallbackEditorOpen, fallbackSaving,
    rows, filteredRows, selectedRow, formModels, primaryRow,
    showToast, reload, selectRow, chooseBase, toggleModelsEditing, saveProvider, removeProvider,
    addFallback, removeFallback, saveFallbacks,
  }
}

/** The environment variables a provider's key also goes into. */
export function envNamesOf(id: string): string[] {
  const names = imageGenerationCatalog.filter((entry) => entry.providerId === id).map((entry) => entry.envKey)
  if (id === 'zai') names.push('ZHIPU_API_KEY')
  return names
}

export type AiProviderSetupState = ReturnType<typeof useAiProviderSetup>
