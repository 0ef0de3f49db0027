// Provider rules over the AI snapshot: stored provider fields, the rows the provider screens list, the
// key and environment write rules, the clean-up after a removal and the choice of the primary model ref.
// Pure functions; the catalogue is the only data they read.
//
// Used by other code:
//   providerModelIds, providerBaseUrl, providerApiKey, providerExtras, providerAuthState, titleFromProviderId
//   providerRow, providerRows, filterProviderRows, providerEntry, withoutProviderModels, spareModelRefs
//   storedProviderKey, isMaskedKey, shouldWriteApiKey, shouldWriteEnvKey, PROVIDER_ID_PATTERN
//   primaryRefFor, refBelongsTo, splitModelsText
import { isRecord } from '@/lib/isRecord'
import { trimmedText } from '@/lib/text'
import { uiText } from '@/lib/uiText'
import {
  CHINESE_PROVIDER_IDS,
  LOCAL_PROVIDER_IDS,
  catalogEntry,
  providerCatalog,
  type ProviderCatalogEntry,
  type ProviderExtras,
} from './providerCatalog'

/** The members of the AI snapshot these rules read. */
export interface ProviderSnapshot {
  /** `apiKey` and the values of `headers` come masked; sent back unchanged, they keep what is stored. */
  providers: Record<string, Record<string, unknown>>
  models: Record<string, Record<string, unknown>>
  primaryModel: string
  fallbacks: string[]
  modelRefs: string[]
  envVars: Record<string, string>
}

export const PROVIDER_ID_PATTERN = /^[a-z0-9]+(-[a-z0-9]+)*$/

function byLocale(a: string, b: string): number {
  return a.localeCompare(b)
}

/** Trimmed, blanks dropped, unique, in locale order. */
export function cleanedRefs(values: readonly unknown[]): string[] {
  const texts = values.map(trimmedText).filter((text) => text !== '')
  return [...new Set(texts)].sort(byLocale)
}

export function providerModelIds(models: unknown): string[] {
  if (Array.isArray(models)) return cleanedRefs(models.filter(isRecord).map((entry) => entry.id))
  if (isRecord(models)) return cleanedRefs(Object.keys(models))
  return []
}

export function providerBaseUrl(provider: Record<string, unknown>): string {
  return trimmedText(provider.baseUrl) || trimmedText(provider.baseURL)
}

export function providerApiKey(provider: Record<string, unknown>): string {
  return typeof provider.apiKey === 'string' ? provider.apiKey : ''
}

export function providerExtras(provider: Record<string, unknown>): ProviderExtras {
  const extras: ProviderExtras = {}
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

export function refBelongsTo(ref: string, id: string): boolean {
  return ref.startsWith(`${id}/`)
}

export interface ProviderRow {
  id: string
  displayName: string
  description: string
  docsUrl: string
  catalog: ProviderCatalogEntry | null
  source: 'recommended' | 'detected'
  baseUrl: string
  baseUrlLabel: string
  baseUrlAlt: string
  baseUrlAltLabel: string
  apiKeyRequired: boolean
  authState: ProviderAuthState
  isConfigured: boolean
  isPrimary: boolean
  models: string[]
  defaultModel: string
  extras: ProviderExtras
  raw: Record<string, unknown> | null
}

export function providerRow(id: string, snapshot: ProviderSnapshot): ProviderRow {
  const catalog = catalogEntry(id) ?? null
  const raw = snapshot.providers[id] ?? null
  const authState = providerAuthState(id, raw ?? {}, catalog)
  const fromRefs = snapshot.modelRefs.filter((ref) => refBelongsTo(ref, id)).map((ref) => ref.slice(id.length + 1))
  const stored = cleanedRefs([...(raw ? providerModelIds(raw.models) : []), ...fromRefs])
  const models = stored.length > 0 ? stored : [...(catalog?.models ?? [])].sort(byLocale)
  const primary = snapshot.primaryModel
  const primaryPart = refBelongsTo(primary, id) ? primary.slice(id.length + 1) : ''
  return {
    id,
    displayName: catalog?.name ?? (titleFromProviderId(id) || id),
    description: catalog?.description ?? uiText('openClawAi.detectedFromConfig'),
    docsUrl: catalog?.docsUrl ?? '',
    catalog,
    source: catalog ? 'recommended' : 'detected',
    baseUrl: (raw ? providerBaseUrl(raw) : '') || catalog?.baseUrl || '',
    baseUrlLabel: catalog?.baseUrlLabel ?? uiText('openClawAi.baseUrlCurrent'),
    baseUrlAlt: catalog?.baseUrlAlt ?? '',
    baseUrlAltLabel: catalog?.baseUrlAltLabel ?? '',
    apiKeyRequired: catalog ? catalog.apiKeyRequired : id !== 'ollama',
    authState,
    isConfigured: authState !== 'missing',
    isPrimary: refBelongsTo(primary, id),
    models,
    defaultModel: catalog?.defaultModel || models[0] || primaryPart,
    extras: raw ? providerExtras(raw) : { ...(catalog?.extras ?? {}) },
    raw,
  }
}

export interface ProviderRowSet {
  recommended: ProviderRow[]
  detected: ProviderRow[]
  all: ProviderRow[]
}

export function providerRows(snapshot: ProviderSnapshot): ProviderRowSet {
  const recommended = providerCatalog.map((entry) => providerRow(entry.id, snapshot))
  const detected = Object.keys(snapshot.providers)
    .filter((id) => catalogEntry(id) === undefined)
    .sort(byLocale)
    .map((id) => providerRow(id, snapshot))
  return { recommended, detected, all: [...recommended, ...detected] }
}

export type ProviderTag = 'all' | 'configured' | 'recommended' | 'cn' | 'intl' | 'local'

export function filterProviderRows(rows: readonly ProviderRow[], tag: ProviderTag, search: string): ProviderRow[] {
  const needle = search.trim().toLowerCase()
  return rows.filter((row) => {
    if (tag === 'configured' && !row.isConfigured) return false
    if (tag === 'recommended' && row.catalog === null) return false
    if (tag === 'cn' && !CHINESE_PROVIDER_IDS.has(row.id)) return false
    if (tag === 'intl' && (CHINESE_PROVIDER_IDS.has(row.id) || LOCAL_PROVIDER_IDS.has(row.id))) return false
    if (tag === 'local' && !LOCAL_PROVIDER_IDS.has(row.id)) return false
    if (needle === '') return true
    return [row.displayName, row.id, row.description].some((text) => text.toLowerCase().includes(needle))
  })
}

export interface ProviderEntry {
  id: string
  baseUrl: string
  apiKey: string
  modelIds: string[]
  extras: ProviderExtras
}

export function providerEntry(id: string, snapshot: ProviderSnapshot): ProviderEntry {
  const raw = snapshot.providers[id]
  if (!raw) return { id, baseUrl: '', apiKey: '', modelIds: [], extras: {} }
  return {
    id,
    baseUrl: providerBaseUrl(raw),
    apiKey: providerApiKey(raw),
    modelIds: providerModelIds(raw.models),
    extras: providerExtras(raw),
  }
}

export interface ModelsWithoutProvider {
  models: Record<string, Record<string, unknown>>
  primary: string
  fallbacks: string[]
}

export function withoutProviderModels(snapshot: ProviderSnapshot, id: string): ModelsWithoutProvider {
  const models: Record<string, Record<string, unknown>> = {}
  for (const [ref, options] of Object.entries(snapshot.models)) {
    if (!refBelongsTo(ref, id)) models[ref] = { ...options }
  }
  return {
    models,
    primary: refBelongsTo(snapshot.primaryModel, id) ? '' : snapshot.primaryModel,
    fallbacks: snapshot.fallbacks.filter((ref) => !refBelongsTo(ref, id)),
  }
}

/** Configured refs that are neither the primary nor a fallback; `fallbacks` defaults to the snapshot's. */
export function spareModelRefs(snapshot: ProviderSnapshot, fallbacks: readonly string[] = snapshot.fallbacks): string[] {
  const taken = new Set([snapshot.primaryModel, ...fallbacks])
  return cleanedRefs(snapshot.modelRefs).filter((ref) => !taken.has(ref))
}

export function storedProviderKey(snapshot: ProviderSnapshot, id: string): string {
  return trimmedText(snapshot.providers[id]?.apiKey)
}

/** Stored keys come back masked: their first characters and "****". */
export function isMaskedKey(key: string): boolean {
  return key.endsWith('****')
}

export function shouldWriteApiKey(snapshot: ProviderSnapshot, id: string, key: string): boolean {
  if (key === '' || isMaskedKey(key)) return false
  const stored = storedProviderKey(snapshot, id)
  if (stored === '' || isMaskedKey(stored)) return true
  return key !== stored
}

export function shouldWriteEnvKey(snapshot: ProviderSnapshot, name: string, value: string): boolean {
  return value.trim() !== '' && (snapshot.envVars[name] ?? '').trim() === ''
}

const MINIMAX_PORTAL_IDS = new Set(['minimax-portal', 'minimax-portal-cn'])
const MINIMAX_PORTAL_MODEL = 'MiniMax-M2.7'

/** The model ref that becomes primary when a provider with `models` is applied. */
export function primaryRefFor(id: string, models: readonly string[], defaultModel: string, currentPrimary: string): string {
  if (models.length === 0) return ''
  if (MINIMAX_PORTAL_IDS.has(id) && models.includes(MINIMAX_PORTAL_MODEL)) return `${id}/${MINIMAX_PORTAL_MODEL}`
  if (refBelongsTo(currentPrimary, id) && models.includes(currentPrimary.slice(id.length + 1))) return currentPrimary
  if (defaultModel !== '' && models.includes(defaultModel)) return `${id}/${defaultModel}`
  return `${id}/${models[0]}`
}

/** Model ids typed as one text: split at commas and line breaks, trimmed, blanks dropped. */
export function splitModelsText(text: string): string[] {
  return text
    .split(/[,\n\r]/)
    .map((part) => part.trim())
    .filter((part) => part !== '')
}
