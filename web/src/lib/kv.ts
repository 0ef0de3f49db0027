// Persisted key-value values that must survive a restart: the native key-value database inside the
// application, the browser's local storage outside it.
//
// The boot awaits preloadPersistedKv() before it mounts anything; afterwards readPersistedKey answers
// synchronously from memory and writePersistedKey writes through in the background.
//   preloadPersistedKv()                     never rejects
//   readPersistedKey(key) / writePersistedKey(key, value | null)
//   readPersistedKeyAsync(key) / writePersistedKeyAsync(key, value)   the latter reports native refusals
import { isDesktop } from './bridge'
import { invokeCommand } from './desktop/commands'

/** The keys the native store admits from the web UI, in preload order. */
export const PERSISTED_KV_KEYS = [
  'tolvane-device-identity-v1',
  'tolvane_first_run_model_complete',
  'tolvane_model_config_deferred',
  'tolvane_model_wizard_snooze_until',
  'tolvane_setup_wizard_snooze_until',
  'tolvane.skillsInstallRoot',
  'tolvane.clawhubToken',
  'tolvane.clawhubRegistry',
  'tolvane.openclawUpdate.dismissedLatest',
  'tolvane.openclawUpdate.firstSeen',
  'tolvane.appUpdate.dismissedVersion',
] as const

const memory = new Map<string, string | null>()
let preloaded = false

const nativeGet = (key: string) => invokeCommand('tolvane_kv_get', { key })
const nativeSet = (key: string, value: string) => invokeCommand('tolvane_kv_set', { key, value })
const nativeRemove = (key: string) => invokeCommand('tolvane_kv_remove', { key })

function localRead(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

function localWrite(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key)
    else window.localStorage.setItem(key, value)
  } catch {
    // Storage disabled or full: the value is simply not kept.
  }
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

export async function preloadPersistedKv(): Promise<void> {
  if (isDesktop()) {
    for (const key of PERSISTED_KV_KEYS) {
      try {
        memory.set(key, textOrNull(await nativeGet(key)))
      } catch {
        memory.set(key, null)
      }
    }
  }
  preloaded = true
}

export function readPersistedKey(key: string): string | null {
  if (isDesktop() && preloaded) return memory.get(key) ?? null
  return localRead(key)
}

export function writePersistedKey(key: string, value: string | null): void {
  if (isDesktop()) {
    memory.set(key, value)
    // Nobody waits for a background write: a refusal only reaches the console, and the memory keeps the
    // new value for the rest of this page.
    const written = value === null ? nativeRemove(key) : nativeSet(key, value)
    written.catch((error: unknown) => console.error('[tolvane] persisted write failed:', key, error))
    return
  }
  localWrite(key, value)
}

export async function readPersistedKeyAsync(key: string): Promise<string | null> {
  if (!isDesktop()) return localRead(key)
  try {
    const value = textOrNull(await nativeGet(key))
    if (preloaded) memory.set(key, value)
    return value
  } catch {
    return localRead(key)
  }
}

export async function writePersistedKeyAsync(key: string, value: string): Promise<void> {
  if (!isDesktop()) {
    localWrite(key, value)
    return
  }
  await nativeSet(key, value)
  if (preloaded) memory.set(key, value)
}
