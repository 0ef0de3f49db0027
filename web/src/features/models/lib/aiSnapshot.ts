// The normalised AI snapshot of the gateway's configuration (the model picker and the settings screens read
// it) and the model-domain helpers over it.
//
// Used by other code:
//   normalizeAiSnapshot(answer) -> AiSnapshot (native.ts loadAiSnapshot reads and normalises it)
//   modelPickerRows(snapshot), modelRefsWithAliases(snapshot), primaryModelIncompatibility(ref)
import { isRecord } from '@/lib/isRecord'
import { trimmedText } from '@/lib/text'
import { uiText } from '@/lib/uiText'

export interface AiSnapshot {
  defaultAgentId: string
  providers: Record<string, Record<string, unknown>>
  model: Record<string, unknown>
  models: Record<string, Record<string, unknown>>
  primaryModel: string
  fallbacks: string[]
  modelRefs: string[]
  imageGenerationModel: string
  /** Masked as stored keys are (first characters and "****"); blank values stay blank. A masked value sent back keeps the stored one. */
  envVars: Record<string, string>
}

export interface ModelPickerRow {
  value: string
  label: string
}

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
