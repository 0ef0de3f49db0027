// The signed `connect` request every socket must complete before any other request.
import { PROTOCOL_VERSION } from './frames'

export const CLIENT_ID = 'openclaw-control-ui'
export const CLIENT_ROLE = 'operator'
export const DEVICE_FAMILY = 'desktop'
export const DEFAULT_CLIENT_VERSION = 'tolvane/0.8.4'

export const OPERATOR_SCOPES = [
  'operator.admin',
  'operator.approvals',
  'operator.pairing',
  'operator.read',
  'operator.write',
] as const

export type ClientMode = 'ui' | 'webchat'
export type ClientPlatform = 'windows' | 'macos' | 'linux'

export function detectClientPlatform(): ClientPlatform {
  if (typeof navigator === 'undefined') return 'linux'
  const platform = (navigator.platform ?? '').toLowerCase()
  const agent = (navigator.userAgent ?? '').toLowerCase()
  if (platform.includes('win') || agent.includes('windows nt')) return 'windows'
  if (platform.includes('mac') || agent.includes('mac os x') || agent.includes('macintosh')) return 'macos'
  return 'linux'
}

export interface DeviceAuthFields {
  deviceId: string
  clientMode: ClientMode
  signedAtMs: number
  /** The user token this same request sends in `auth`; never the password or the device token. */
  token: string
  nonce: string
  platform: ClientPlatform
}

/** The text the device signs: eleven fields joined with "|". */
export function buildDeviceAuthPayload(fields: DeviceAuthFields): string {
  return [
    'v3',
    fields.deviceId,
    CLIENT_ID,
    fields.clientMode,
    CLIENT_ROLE,
    OPERATOR_SCOPES.join(','),
    String(fields.signedAtMs),
    fields.token,
    fields.nonce,
    fields.platform,
    DEVICE_FAMILY,
  ].join('|')
}

export interface ConnectAuth {
  token?: string
  password?: string
}

export interface ConnectDevice {
  id: string
  publicKey: string
  signature: string
  signedAt: number
  nonce: string
}

export interface ConnectParamsInput {
  clientVersion: string
  clientMode: ClientMode
  platform: ClientPlatform
  device?: ConnectDevice
  auth?: ConnectAuth
}

/** Members in the order the gateway documents them. */
export function buildConnectParams(input: ConnectParamsInput): Record<string, unknown> {
  const params: Record<string, unknown> = {
    minProtocol: PROTOCOL_VERSION,
    maxProtocol: PROTOCOL_VERSION,
    client: {
      id: CLIENT_ID,
      version: input.clientVersion,
      platform: input.platform,
      deviceFamily: DEVICE_FAMILY,
      mode: input.clientMode,
    },
    role: CLIENT_ROLE,
    scopes: [...OPERATOR_SCOPES],
  }
  if (input.device) params.device = input.device
  params.caps = []
  if (input.auth) params.auth = input.auth
  params.userAgent = typeof navigator === 'undefined' ? '' : (navigator.userAgent ?? '')
  params.locale = typeof navigator === 'undefined' ? '' : (navigator.language ?? '')
  return params
}

/** Trimmed text, or undefined when missing or blank. */
export function nonBlank(value: string | null | undefined): string | undefined {
  const text = typeof value === 'string' ? value.trim() : ''
  return text === '' ? undefined : text
}

/**
 * `auth` of a connect: the user's token and password when either is set, else the device token alone.
 * The device-token-only retry treats the user's credentials as absent.
 */
export function connectAuth(
  credentials: { token?: string | null; password?: string | null; deviceToken?: string | null },
  deviceTokenOnly: boolean,
): { auth?: ConnectAuth; signedToken: string } {
  const token = deviceTokenOnly ? undefined : nonBlank(credentials.token)
  const password = deviceTokenOnly ? undefined : nonBlank(credentials.password)
  if (token !== undefined || password !== undefined) {
    const auth: ConnectAuth = {}
    if (token !== undefined) auth.token = token
    if (password !== undefined) auth.password = password
    return { auth, signedToken: token ?? '' }
  }
  const deviceToken = nonBlank(credentials.deviceToken)
  return deviceToken === undefined ? { signedToken: '' } : { auth: { token: deviceToken }, signedToken: '' }
}
