// The device identity: an Ed25519 key pair kept for good under `tolvane-device-identity-v1` (the native
// key-value database inside the application, local storage in a browser), with the device token the
// gateway issued to it.
//   loadOrCreateDeviceIdentity()  single-flight: concurrent first calls share one creation
//   saveDeviceToken(token) / clearDeviceToken()
//   signDevicePayload(privateKey, text)
// In a browser the private key sits in local storage as it is; inside the application the native store
// keeps it protected at rest.
import { isDesktop } from './bridge'
import { base64UrlDecode, base64UrlEncode } from './base64Url'
import { publicKeyOf, signWith } from './ed25519'
import { readPersistedKeyAsync, writePersistedKeyAsync } from './kv'

export const DEVICE_IDENTITY_KEY = 'tolvane-device-identity-v1'

export interface DeviceIdentity {
  deviceId: string
  publicKey: string
  privateKey: string
  deviceToken?: string
}

interface StoredIdentity extends Record<string, unknown> {
  version: 1
  deviceId: string
  publicKey: string
  privateKey: string
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>))
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('')
}

/** The native store inside the application; otherwise a usable local storage. */
function useNativeStore(): boolean {
  return isDesktop()
}

function usableLocalStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage
  } catch {
    return null
  }
}

async function readRecordText(): Promise<string | null> {
  if (useNativeStore()) return readPersistedKeyAsync(DEVICE_IDENTITY_KEY)
  return usableLocalStorage()?.getItem(DEVICE_IDENTITY_KEY) ?? null
}

async function writeRecord(record: Record<string, unknown>): Promise<void> {
  const text = JSON.stringify(record)
  if (useNativeStore()) {
    await writePersistedKeyAsync(DEVICE_IDENTITY_KEY, text)
    return
  }
  usableLocalStorage()?.setItem(DEVICE_IDENTITY_KEY, text)
}

/** The stored record when it is version 1 (any other members kept), else null. */
async function readVersionOneRecord(): Promise<Record<string, unknown> | null> {
  const text = await readRecordText()
  if (text === null) return null
  const parsed: unknown = JSON.parse(text)
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null
  return (parsed as Record<string, unknown>).version === 1 ? (parsed as Record<string, unknown>) : null
}

function isCompleteRecord(record: Record<string, unknown> | null): record is StoredIdentity {
  return (
    record !== null &&
    typeof record.deviceId === 'string' &&
    typeof record.publicKey === 'string' &&
    typeof record.privateKey === 'string'
  )
}

function identityOf(record: StoredIdentity, deviceId: string): DeviceIdentity {
  const identity: DeviceIdentity = { deviceId, publicKey: record.publicKey, privateKey: record.privateKey }
  if (typeof record.deviceToken === 'string') identity.deviceToken = record.deviceToken
  return identity
}

async function loadStored(): Promise<DeviceIdentity | null> {
  try {
    const record = await readVersionOneRecord()
    if (!isCompleteRecord(record)) return null
    const computedId = await sha256Hex(base64UrlDecode(record.publicKey))
    if (computedId === record.deviceId) return identityOf(record, computedId)
    await writeRecord({ ...record, deviceId: computedId })
    return identityOf(record, computedId)
  } catch {
    return null
  }
}

async function createIdentity(): Promise<DeviceIdentity> {
  const privateKey = crypto.getRandomValues(new Uint8Array(32))
  const publicKey = await publicKeyOf(privateKey)
  const identity: DeviceIdentity = {
    deviceId: await sha256Hex(publicKey),
    publicKey: base64UrlEncode(publicKey),
    privateKey: base64UrlEncode(privateKey),
  }
  await writeRecord({ version: 1, ...identity, createdAtMs: Date.now() })
  return identity
}

let inFlight: Promise<DeviceIdentity> | null = null

export function loadOrCreateDeviceIdentity(): Promise<DeviceIdentity> {
  // Two connects racing on a fresh install must not each make a key pair: the second would overwrite the
  // first, and the gateway would see a device that already changed its key.
  inFlight ??= (async () => (await loadStored()) ?? (await createIdentity()))().finally(() => {
    inFlight = null
  })
  return inFlight
}

export async function saveDeviceToken(token: string): Promise<void> {
  try {
    const record = await readVersionOneRecord()
    if (record) {
      await writeRecord({ ...record, deviceToken: token })
      return
    }
  } catch {
    // reported below
  }
  console.warn('[tolvane] saveDeviceToken: no existing identity found')
}

export async function clearDeviceToken(): Promise<void> {
  try {
    const record = await readVersionOneRecord()
    if (!record) return
    const rest = { ...record }
    delete rest.deviceToken
    await writeRecord(rest)
  } catch {
    // Nothing to tell anyone: the next successful hello replaces the token anyway.
  }
}

/** Base64url Ed25519 signature of the text's UTF-8 bytes. */
export async function signDevicePayload(privateKey: string, text: string): Promise<string> {
  const signature = await signWith(base64UrlDecode(privateKey), new TextEncoder().encode(text))
  return base64UrlEncode(signature)
}
