// The default-model picker of the session bar and the normalised AI snapshot that the settings screens
// read too. The picker's state lives in the chat store; the two actions here work on that state.
//
// Used by other code:
//   loadAiSnapshot() -> AiSnapshot; normalizeAiSnapshot(answer)
//   modelPickerRows(snapshot), modelRefsWithAliases(snapshot), primaryModelIncompatibility(ref)
//   providerModelIds, providerBaseUrl, providerApiKey, providerExtras, providerAuthState, titleFromProviderId
//   refreshOpenClawModelPicker(state), setOpenClawPrimaryModel(state, ref, flashConfigHint)
import { getTolvaneDesktopApi, isTolvaneElectron } from '../lib/desktop/api'
import { nativeErrorText } from '../lib/desktop/errors'
import { uiText } from '../lib/uiText'
import { isRecord } from '../lib/isRecord'
import { trimmedText } from '../lib/text'

export interface AiSnapshot {
  defaultAgentId: string
  providers: Record<string, Record<string, unknown>>
  model: Record<string, unknown>
  models: Record<string, Record<string, unknown>>
  primaryModel: string
  fallbacks: string[]
  modelRefs: string[]
  imageGenerationModel: string
  envVars: Record<string, string>
}

export interface ModelPickerRow {
  value: string
  label: string
}

/** The chat store members the picker reads and writes. */
export interface ModelPickerState {
  openClawPrimaryModel: string
  openClawModelPickerRows: ModelPickerRow[]
  openClawPrimaryBusy: boolean
  openClawPrimaryPickerError: string | null
}

export const DESKTOP_ONLY_MODEL_WRITE = '当前无法保存：请使用桌面版，并确认本机已按教程装好助手。'

function byLocale(a: string, b: string): number {
  return a.localeCompare(b)
}

/** Trimmed, emptied entries dropped, duplicates removed, in locale order. */
function cleaned(values: readonly unknown[]): string[] {
  const texts = values.map(trimmedText).filter((text) => text !== '')
  return [...new Set(texts)].sort(byLocale)
}

export function normalizeAiSnapshot(answer: unknown): AiSnapshot {
  const raw = isRecord(answer) ? answer : {}
  const providers: Record<string, Record<string, unknown>> = {}
  if (isRecord(raw.providers)) {
    for (const [id, entry] of Object.entries(raw.providers)) if (isRecord(entry)) providers[id] = { ...entry }
  }
  const model = isRecord(raw.model) ? { ...raw.model } : {}
  const models: Record<string, Record<string, unknown>> = {}
  if (isRecord(raw.models)) {
    for (const [ref, entry] of Object.entries(raw.models)) models[ref] = isRecord(entry) ? { ...entry } : {}
  }
  const primaryModel = trimmedText(raw.primaryModel) || trimmedText(model.primary)
  const fallbacks = Array.isArray(raw.fallbacks) ? cleaned(raw.fallbacks) : []
  const modelRefs = cleaned([
    ...Object.keys(models),
    ...(Array.isArray(raw.modelRefs) ? raw.modelRefs : []),
    primaryModel,
    ...fallbacks,
  ])
  const imageModelOfModel = isRecord(model.imageGenerationModel) ? trimmedText(model.imageGenerationModel.primary) : ''
  const envVars: Record<string, string> = {}
  if (isRecord(raw.envVars)) {
    for (const [name, value] of Object.entries(raw.envVars)) if (typeof value === 'string') envVars[name] = value
  }
  return {
    defaultAgentId: trimmedText(raw.defaultAgentId) || 'main',
    providers,
    model,
    models,
    primaryModel,
    fallbacks,
    modelRefs,
    imageGenerationModel: trimmedText(raw.imageGenerationModel) || imageModelOfModel,
    envVars,
  }
}

export async function loadAiSnapshot(): Promise<AiSnapshot> {
  const api = isTolvaneElectron() ? getTolvaneDesktopApi() : undefined
  if (typeof api?.readOpenClawAiSnapshot !== 'function') return normalizeAiSnapshot({})
  const answer: unknown = await api.readOpenClawAiSnapshot()
  if (isRecord(answer) && answer.ok === false) {
    throw new Error(trimmedText(answer.error) || uiText('openClawAi.readSnapshotFailed'))
  }
  return normalizeAiSnapshot(answer)
}

function aliasOf(entry: Record<string, unknown> | undefined): string {
  return trimmedText(entry?.alias)
}

export function modelPickerRows(snapshot: AiSnapshot): ModelPickerRow[] {
  const rows = Object.keys(snapshot.models)
    .sort(byLocale)
    .map((ref) => {
      const alias = aliasOf(snapshot.models[ref])
      return { value: ref, label: alias ? uiText('openClawAi.modelPickerAlias', { ref, alias }) : ref }
    })
  const primary = snapshot.primaryModel
  if (primary !== '' && !(primary in snapshot.models)) {
    rows.push({ value: primary, label: uiText('openClawAi.modelPickerCurrentDefault', { model: primary }) })
  }
  return rows.sort((a, b) => byLocale(a.value, b.value))
}

export function modelRefsWithAliases(snapshot: AiSnapshot): Array<{ ref: string; alias: string }> {
  return Object.keys(snapshot.models)
    .sort(byLocale)
    .map((ref) => {
      const alias = snapshot.models[ref]?.alias
      return { ref, alias: typeof alias === 'string' ? alias : '' }
    })
}

export function primaryModelIncompatibility(ref: string): string | null {
  const lowered = ref.trim().toLowerCase()
  const name = lowered.slice(lowered.lastIndexOf('/') + 1)
  return name === 'glm-image' ? uiText('openClawModel.glmImagePrimaryIncompatible') : null
}

export function providerModelIds(models: unknown): string[] {
  if (Array.isArray(models)) return cleaned(models.filter(isRecord).map((entry) => entry.id))
  if (isRecord(models)) return cleaned(Object.keys(models))
  return []
}

export function providerBaseUrl(provider: Record<string, unknown>): string {
  return trimmedText(provider.baseUrl) || trimmedText(provider.baseURL)
}

export function providerApiKey(provider: Record<string, unknown>): string {
  return typeof provider.apiKey === 'string' ? provider.apiKey : ''
}

export function providerExtras(provider: Record<string, unknown>): { api?: string; authHeader?: true } {
  const extras: { api?: string; authHeader?: true } = {}
  const api = trimmedText(provider.api)
  if (api !== '') extras.api = api
  if (provider.authHeader === true) extras.authHeader = true
  return extras
}

export type ProviderAuthState = 'notRequired' | 'configured' | 'missing'

export function providerAuthState(
  id: string,
  provider: Record<string, unknown>,
  catalogueEntry?: { apiKeyRequired?: boolean } | null,
): ProviderAuthState {
  if (catalogueEntry?.apiKeyRequired === false || id === 'ollama') return 'notRequired'
  return providerApiKey(provider).trim() !== '' ? 'configured' : 'missing'
}

export function titleFromProviderId(id: string): string {
  return id
    .split('-')
    .filter((part) => part !== '')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(' ')
}

export async function refreshOpenClawModelPicker(state: ModelPickerState): Promise<void> {
  state.openClawPrimaryPickerError = null
  if (!isTolvaneElectron()) {
    state.openClawPrimaryModel = ''
    state.openClawModelPickerRows = []
    return
  }
  try {
    const snapshot = await loadAiSnapshot()
    state.openClawPrimaryModel = snapshot.primaryModel
    state.openClawModelPickerRows = modelPickerRows(snapshot)
  } catch (thrown) {
    state.openClawPrimaryModel = ''
    state.openClawModelPickerRows = []
    state.openClawPrimaryPickerError = nativeErrorText(thrown)
  }
}

export async function setOpenClawPrimaryModel(
  state: ModelPickerState,
  ref: string,
  flashConfigHint: (text?: string) => void,
): Promise<void> {
  const chosen = ref.trim()
  if (chosen === '' || chosen === state.openClawPrimaryModel.trim()) return
  const incompatible = primaryModelIncompatibility(chosen)
  if (incompatible !== null) {
    state.openClawPrimaryPickerError = incompatible
    return
  }
  const api = getTolvaneDesktopApi()
  if (typeof api?.writeOpenClawModelConfig !== 'function') {
    state.openClawPrimaryPickerError = DESKTOP_ONLY_MODEL_WRITE
    return
  }
  state.openClawPrimaryBusy = true
  state.openClawPrimaryPickerError = null
  try {
    const answer: unknown = await api.writeOpenClawModelConfig({ model: { primary: chosen } })
    if (isRecord(answer) && answer.ok === false) {
      const backup = trimmedText(answer.backupPath)
      const error = typeof answer.error === 'string' ? answer.error : ''
      state.openClawPrimaryPickerError = backup ? `${error}（备份：${backup}）` : error
      return
    }
    state.openClawPrimaryModel = chosen
    await refreshOpenClawModelPicker(state)
    flashConfigHint()
  } catch (thrown) {
    state.openClawPrimaryPickerError = nativeErrorText(thrown)
  } finally {
    state.openClawPrimaryBusy = false
  }
}
