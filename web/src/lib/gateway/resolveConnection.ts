// Where and with what the page connects: the local settings' address and credentials in the app, the
// page's own address in a browser, else the default; the device token when no credentials are set.
import { isDesktop } from '../bridge'
import { invokeCommand } from '../desktop/commands'
import { isRecord } from '../isRecord'
import { trimmedOrNull } from '../text'
import { browserGatewayUrl } from './browserUrl'

export interface ResolvedGatewayConnection {
  url: string
  token?: string
  password?: string
  deviceToken?: string
}

// Page-wide: the identity is read once.
let cachedDeviceToken: string | undefined

export function defaultGatewayUrl(): string {
  return 'ws://127.0.0.1:18789'
}

/** The address and credentials from the settings (or the browser's stored address), no device token. */
export async function resolveGatewayAddress(): Promise<ResolvedGatewayConnection> {
  const resolved: ResolvedGatewayConnection = { url: defaultGatewayUrl() }
  if (!isDesktop()) resolved.url = browserGatewayUrl() ?? resolved.url
  else {
    try {
      const config: unknown = await invokeCommand('read_gateway_local_config', {})
      if (isRecord(config)) {
        const url = trimmedOrNull(config.url)
        const token = trimmedOrNull(config.token)
        const password = trimmedOrNull(config.password)
        if (url) resolved.url = url
        if (token) resolved.token = token
        if (password) resolved.password = password
      }
    } catch {
      // Unreadable settings: the defaults stand.
    }
  }
  return resolved
}

/**
 * What a connect needs: the address and credentials, and without credentials the device token. The
 * device identity is loaded (or made) only here: its key arithmetic allocates tens of megabytes that
 * the page keeps, which showing the address never needs.
 */
export async function resolveGatewayConnection(): Promise<ResolvedGatewayConnection> {
  const resolved = await resolveGatewayAddress()
  if (!resolved.token && !resolved.password) {
    if (cachedDeviceToken === undefined) {
      try {
        const { loadOrCreateDeviceIdentity } = await import('../device')
        cachedDeviceToken = (await loadOrCreateDeviceIdentity()).deviceToken
      } catch {
        cachedDeviceToken = undefined
      }
    }
    if (cachedDeviceToken) resolved.deviceToken = cachedDeviceToken
  }
  return resolved
}

/** Drops the cached device token after the gateway refused it; true when one was cached. */
export function forgetCachedDeviceToken(): boolean {
  const had = Boolean(cachedDeviceToken)
  cachedDeviceToken = undefined
  return had
}
