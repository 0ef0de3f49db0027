// First-run state: whether the model step of the first-run set-up is finished, deferred or snoozed.
// Shared by the first-run wizard, the provider screens, the settings dialog and the frame's banners.
// Reads come from the preloaded persisted store; writes go out without waiting; failures read as unset.
import { ref } from 'vue'
import { isDesktop } from './bridge'
import { invokeCommand } from './desktop/commands'
import { readPersistedKey, writePersistedKey } from './kv'
import { sleep as defaultSleep } from './sleep'

export const MODEL_COMPLETE_KEY = 'tolvane_first_run_model_complete'
export const MODEL_DEFERRED_KEY = 'tolvane_model_config_deferred'
export const MODEL_REMINDER_SNOOZE_KEY = 'tolvane_model_wizard_snooze_until'
export const SETUP_WIZARD_SNOOZE_KEY = 'tolvane_setup_wizard_snooze_until'

export const MODEL_REMINDER_SNOOZE_MS = 86_400_000
export const GATEWAY_RESTART_SETTLE_MS = 1_800

/** Mirrors MODEL_DEFERRED_KEY = "1" after each refresh. */
export const modelSetupDeferred = ref(false)

function read(key: string): string | null {
  try {
    return readPersistedKey(key)
  } catch {
    return null
  }
}

function write(key: string, value: string | null): void {
  try {
    writePersistedKey(key, value)
  } catch {
    // A lost write only means the step is asked again next time.
  }
}

export function refreshModelSetupDeferred(): void {
  modelSetupDeferred.value = read(MODEL_DEFERRED_KEY) === '1'
}

export function setModelSetupDeferred(on: boolean): void {
  write(MODEL_DEFERRED_KEY, on ? '1' : null)
  refreshModelSetupDeferred()
}

export function isFirstRunModelComplete(): boolean {
  return read(MODEL_COMPLETE_KEY) === '1'
}

export function markFirstRunModelComplete(): void {
  write(MODEL_COMPLETE_KEY, '1')
  write(MODEL_REMINDER_SNOOZE_KEY, null)
}

export function isModelReminderDue(now = Date.now()): boolean {
  const stored = read(MODEL_REMINDER_SNOOZE_KEY)
  if (stored === null) return true
  const until = Number(stored)
  return !Number.isFinite(until) || now >= until
}

export function snoozeModelReminder(now = Date.now()): void {
  write(MODEL_REMINDER_SNOOZE_KEY, String(now + MODEL_REMINDER_SNOOZE_MS))
}

export function resetFirstRunState(): void {
  for (const key of [MODEL_COMPLETE_KEY, MODEL_DEFERRED_KEY, MODEL_REMINDER_SNOOZE_KEY, SETUP_WIZARD_SNOOZE_KEY]) {
    write(key, null)
  }
  refreshModelSetupDeferred()
}

/** True when a model-config answer names a primary model. */
export function hasPrimaryModel(answer: unknown): boolean {
  if (typeof answer !== 'object' || answer === null) return false
  const { ok, model } = answer as { ok?: unknown; model?: unknown }
  if (ok !== true || typeof model !== 'object' || model === null) return false
  const primary = (model as { primary?: unknown }).primary
  return typeof primary === 'string' && primary.trim() !== ''
}

export async function syncFirstRunModelFromConfig(): Promise<void> {
  setModelSetupDeferred(false)
  if (!isDesktop()) return
  try {
    if (hasPrimaryModel(await invokeCommand('read_open_claw_model_config', {}))) markFirstRunModelComplete()
  } catch {
    // The step simply stays unfinished.
  }
}

export function completeFirstRunModelSetup(): void {
  markFirstRunModelComplete()
  setModelSetupDeferred(false)
}

/**
 * Restarts the gateway so it reloads its settings, then drops the page's connection and lets the gateway
 * settle. False outside the application, when the command fails or answers anything but ok; never rejects.
 */
export async function restartGatewayAndDisconnect(
  gateway: { disconnect(): void },
  sleep: (ms: number) => Promise<void> = defaultSleep,
): Promise<boolean> {
  if (!isDesktop()) return false
  try {
    const answer: unknown = await invokeCommand('restart_open_claw_gateway', {})
    if (typeof answer !== 'object' || answer === null || (answer as { ok?: unknown }).ok !== true) return false
    gateway.disconnect()
    await sleep(GATEWAY_RESTART_SETTLE_MS)
    return true
  } catch {
    return false
  }
}
