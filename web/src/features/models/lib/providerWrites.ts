// The payloads the provider screens send: provider objects, model maps and the texts of refused writes.
// Pure; the screens call the commands.
//
// Used by other code:
//   cardProviderObject, modelsMapWith, imageProviderObject, formProviderObject, modelFormPayload,
//   answerFailed, failureText, providerPatchErrorText, errorWithBackupNote
import { isRecord } from '@/lib/isRecord'
import { catalogEntry } from './providerCatalog'
import {
  PROVIDER_ID_PATTERN,
  isMaskedKey,
  refBelongsTo,
  shouldWriteApiKey,
  type ProviderRow,
  type ProviderSnapshot,
} from './providerRules'
import { trimmedText } from '@/lib/text'
import { uiText } from '@/lib/uiText'
import { primaryModelIncompatibility } from './aiSnapshot'

/** The API of a provider added by hand without a template. */
export const DEFAULT_PROVIDER_API = 'openai-completions'

export type Built<T> = { ok: true; value: T } | { ok: false; error: string }

/** A key the user typed (not the masked stored one). */
export function realKey(input: string): string {
  const key = input.trim()
  return key !== '' && !isMaskedKey(key) ? key : ''
}

export interface CardForm {
  baseInput: string
  baseChoice: 'main' | 'alt'
  models: string[]
  keyInput: string
}

/** The provider object the card editor writes. */
export function cardProviderObject(row: ProviderRow, form: CardForm, snapshot: ProviderSnapshot) {
  const chosenBase =
    form.baseChoice === 'alt' && row.baseUrlAlt !== '' ? row.baseUrlAlt : row.catalog?.baseUrl || row.baseUrl
  const object: Record<string, unknown> = {
    baseUrl: form.baseInput.trim() || chosenBase,
    models: Object.fromEntries(form.models.map((id) => [id, {}])),
    ...row.extras,
  }
  const key = realKey(form.keyInput)
  if (key !== '' && shouldWriteApiKey(snapshot, row.id, key)) object.apiKey = key
  return object
}

/** The snapshot's model map with this provider's refs replaced by `models`, options kept. */
export function modelsMapWith(snapshot: ProviderSnapshot, id: string, models: readonly string[]) {
  const map: Record<string, Record<string, unknown>> = {}
  for (const [ref, options] of Object.entries(snapshot.models)) {
    if (!refBelongsTo(ref, id)) map[ref] = { ...options }
  }
  for (const model of models) {
    const ref = `${id}/${model}`
    map[ref] = { ...(snapshot.models[ref] ?? {}) }
  }
  return map
}

/** The provider object written when image generation is enabled with a typed key. */
export function imageProviderObject(providerId: string, keyInput: string, snapshot: ProviderSnapshot) {
  const catalog = catalogEntry(providerId)
  const stored = snapshot.providers[providerId]
  const object: Record<string, unknown> = {
    ...(catalog?.baseUrl ? { baseUrl: catalog.baseUrl } : {}),
    ...(catalog?.extras ?? {}),
    ...(stored ?? {}),
  }
  object.models = isRecord(stored?.models)
    ? { ...stored.models }
    : Object.fromEntries((catalog?.models ?? []).slice(0, 1).map((model) => [model, {}]))
  delete object.apiKey
  const key = keyInput.trim()
  if (shouldWriteApiKey(snapshot, providerId, key)) object.apiKey = key
  return object
}

export interface ProviderFormInput {
  newMode: boolean
  typedId: string
  selectedId: string
  baseUrl: string
  key: string
  modelIds: readonly string[]
  extras: Record<string, unknown>
}

/** The providers tab's save: the id and object to patch, or the text that blocks the save. */
export function formProviderObject(
  input: ProviderFormInput,
  snapshot: ProviderSnapshot,
): Built<{ id: string; object: Record<string, unknown> }> {
  const id = input.newMode ? input.typedId.trim() : input.selectedId
  if (!PROVIDER_ID_PATTERN.test(id)) return { ok: false, error: uiText('settings.providerIdInvalid') }
  const stored = input.newMode ? undefined : snapshot.providers[id]
  const baseMember = stored && 'baseURL' in stored && !('baseUrl' in stored) ? 'baseURL' : 'baseUrl'
  const storedModels = isRecord(stored?.models) ? stored.models : {}
  const models: Record<string, Record<string, unknown>> = {}
  for (const raw of input.modelIds) {
    const modelId = raw.trim()
    if (modelId === '') continue
    if (modelId.includes('/')) return { ok: false, error: uiText('settings.modelIdNoSlash') }
    const options = storedModels[modelId]
    models[modelId] = isRecord(options) ? { ...options } : {}
  }
  const object: Record<string, unknown> = { models, ...input.extras, [baseMember]: input.baseUrl.trim() }
  // The gateway knows no model of a provider without `api`, so one typed in by hand speaks the protocol
  // nearly every compatible server offers unless a template said otherwise.
  if (input.newMode && trimmedText(object.api) === '') object.api = DEFAULT_PROVIDER_API
  const key = input.key.trim()
  if (shouldWriteApiKey(snapshot, id, key)) object.apiKey = key
  return { ok: true, value: { id, object } }
}

export interface AliasRow {
  ref: string
  alias: string
}

/** The model tab's save payload, or the text that blocks the save. */
export function modelFormPayload(primaryInput: string, rows: readonly AliasRow[]) {
  const primary = primaryInput.trim()
  if (primary === '') return { ok: false, error: uiText('settings.primaryModelRequired') } as const
  const refused = primaryModelIncompatibility(primary)
  if (refused !== null) return { ok: false, error: refused } as const
  const models: Record<string, { alias?: string }> = {}
  for (const row of rows) {
    const ref = row.ref.trim()
    if (ref === '') continue
    const alias = row.alias.trim()
    models[ref] = alias === '' ? {} : { alias }
  }
  return { ok: true, value: { model: { primary }, models } } as const
}

/** A resolved answer that is not `ok`. */
export function answerFailed(answer: unknown): boolean {
  return !isRecord(answer) || answer.ok !== true
}

/** The answer's `error`, else the fallback text. */
export function failureText(answer: unknown, fallback: string): string {
  return (isRecord(answer) && trimmedText(answer.error)) || fallback
}

/** A refused providers patch: the error and every backup made, joined with dashes. */
export function providerPatchErrorText(answer: unknown): string {
  const record = isRecord(answer) ? answer : {}
  const parts = [typeof record.error === 'string' ? record.error : '']
  const backups: Array<[string, string]> = [
    ['agentModelsBackupPath', 'settings.configBackupModel'],
    ['authProfilesBackupPath', 'settings.configBackupAuth'],
    ['backupPath', 'settings.configBackupTotal'],
  ]
  for (const [member, key] of backups) {
    const path = trimmedText(record[member])
    if (path !== '') parts.push(uiText(key, { path }))
  }
  parts.push(uiText('settings.configContactSupport'))
  return parts.join(' — ')
}

/** A refused model write: its error, and the backup note when a copy was made. */
export function errorWithBackupNote(answer: unknown): string {
  const record = isRecord(answer) ? answer : {}
  const text = typeof record.error === 'string' ? record.error : ''
  const path = trimmedText(record.backupPath)
  return path === '' ? text : text + uiText('settings.errBackupNote', { path })
}
