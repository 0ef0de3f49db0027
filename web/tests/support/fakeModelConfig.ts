// A stand-in for the native model and provider commands over one in-memory configuration, so screen tests
// see their writes come back in the next snapshot. `fail` makes a named command answer {ok: false} (or
// throw, for a text starting with "throw:").
import { FakeBridge } from './fakeBridge'

type Json = Record<string, unknown>

export interface FakeConfig {
  providers: Record<string, Json>
  model: { primary?: string; fallbacks?: string[] }
  models: Record<string, Json>
  imageGenerationModel: string
  envVars: Record<string, string>
  local: Json
}

export function emptyConfig(): FakeConfig {
  return { providers: {}, model: {}, models: {}, imageGenerationModel: '', envVars: {}, local: {} }
}

function masked(key: unknown): unknown {
  if (typeof key !== 'string') return key
  return key.length < 5 ? '****' : `${key.slice(0, 4)}****`
}

export function snapshotOf(config: FakeConfig): Json {
  const providers: Record<string, Json> = {}
  for (const [id, entry] of Object.entries(config.providers)) providers[id] = { ...entry, apiKey: masked(entry.apiKey) }
  for (const entry of Object.values(providers)) if (entry.apiKey === undefined) delete entry.apiKey
  return {
    ok: true,
    defaultAgentId: 'main',
    providers,
    model: { ...config.model },
    primaryModel: config.model.primary ?? '',
    fallbacks: config.model.fallbacks ?? [],
    models: config.models,
    modelRefs: Object.keys(config.models),
    imageGenerationModel: config.imageGenerationModel,
    envVars: config.envVars,
  }
}

function patchProviders(config: FakeConfig, patch: Record<string, Json | null>): void {
  for (const [id, entry] of Object.entries(patch)) {
    if (entry === null) delete config.providers[id]
    else config.providers[id] = { ...(config.providers[id] ?? {}), ...entry }
  }
}

function writeModelConfig(config: FakeConfig, payload: Json): void {
  if (payload.model) config.model = { ...config.model, ...(payload.model as Json) }
  if (payload.models) config.models = payload.models as Record<string, Json>
  if ('imageGenerationModel' in payload) {
    const image = payload.imageGenerationModel as { primary: string } | null
    config.imageGenerationModel = image?.primary ?? ''
  }
}

export function fakeModelConfigBridge(config: FakeConfig, fail: Record<string, string> = {}): FakeBridge {
  return new FakeBridge((key, args) => {
    const failure = fail[key]
    if (failure !== undefined) {
      if (failure.startsWith('throw:')) throw failure.slice('throw:'.length)
      return { ok: false, error: failure }
    }
    const payload = (args.payload ?? {}) as Json
    switch (key) {
      case 'read_open_claw_ai_snapshot':
        return snapshotOf(config)
      case 'read_open_claw_model_config':
        return { ok: true, model: { ...config.model }, models: config.models }
      case 'write_open_claw_providers_patch':
        patchProviders(config, payload.patch as Record<string, Json | null>)
        return { ok: true, backupPath: '/h/openclaw.json.bak', defaultAgentId: 'main' }
      case 'write_open_claw_model_config':
        writeModelConfig(config, payload)
        return { ok: true, backupPath: '/h/openclaw.json.bak' }
      case 'write_open_claw_env':
        for (const [name, value] of Object.entries(payload.patch as Record<string, string | null>)) {
          if (value === null) delete config.envVars[name]
          else config.envVars[name] = value
        }
        return { ok: true }
      case 'read_gateway_local_config':
        return config.local
      case 'write_gateway_local_config':
        config.local = args.data as Json
        return { ok: true }
      case 'restore_open_claw_config_to_latest_backup':
        return { ok: true, backupUsed: '/h/openclaw.json.tolvane-backup-1.json' }
      case 'restart_open_claw_gateway':
        return { ok: true }
      default:
        return null
    }
  })
}

/** The `payload` of every call of one command, in order. */
export function payloadsOf(bridge: FakeBridge, key: string): unknown[] {
  return bridge.calls.filter((call) => call.key === key).map((call) => call.args.payload)
}
