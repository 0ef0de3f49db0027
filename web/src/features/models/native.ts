// The models area's native commands: the gateway's model, provider and environment files. Each resolves
// with the command's answer ({ ok, error?, errorKey?, backupPath?, ... }, read by lib/providerWrites) and
// rejects with its error text.
import { isDesktop } from '@/lib/bridge'
import { invokeCommand } from '@/lib/desktop/commands'
import { isRecord } from '@/lib/isRecord'
import { trimmedText } from '@/lib/text'
import { uiText } from '@/lib/uiText'
import { normalizeAiSnapshot, type AiSnapshot } from './lib/aiSnapshot'

export const readModelConfig = () => invokeCommand('read_open_claw_model_config', {})

/** Merges `payload` ({ model?, models?, imageGenerationModel? }) into the agents' model settings. */
export const writeModelConfig = (payload: Record<string, unknown>) =>
  invokeCommand('write_open_claw_model_config', { payload })

/** Each provider of `patch` replaced, or removed where it is null. */
export const writeProvidersPatch = (patch: Record<string, unknown>) =>
  invokeCommand('write_open_claw_providers_patch', { payload: { patch } })

/** Each variable of `patch` set, or removed where it is null. */
export const writeEnv = (patch: Record<string, string | null>) =>
  invokeCommand('write_open_claw_env', { payload: { patch } })

/** The snapshot; an empty one outside the application. Rejects when the command fails or answers not ok. */
export async function loadAiSnapshot(): Promise<AiSnapshot> {
  if (!isDesktop()) return normalizeAiSnapshot({})
  const answer: unknown = await invokeCommand('read_open_claw_ai_snapshot', {})
  if (isRecord(answer) && answer.ok === false) {
    throw new Error(trimmedText(answer.error) || uiText('openClawAi.readSnapshotFailed'))
  }
  return normalizeAiSnapshot(answer)
}

export const restoreLatestBackup = () => invokeCommand('restore_open_claw_config_to_latest_backup', {})
