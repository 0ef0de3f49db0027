// What the gateway store reads out of a hello and a close: the title bar's texts, the main session
// key, whether a close was a refusal of the credentials, and which pending pairing is the backend's.
import * as v from 'valibot'
import { isRecord } from '../isRecord'
import { trimmedOrNull } from '../text'
import { uiText } from '../uiText'
import { gatewayErrorText, type GatewayRequestError } from './errors'
import { HelloPayloadSchema, type HelloPayload } from './frames'

/** A pending pairing request as `device.pair.list` lists it. */
export type PendingPairingRequest = Record<string, unknown>

export function isBackendPairingRequest(entry: unknown): entry is PendingPairingRequest {
  return (
    isRecord(entry) &&
    entry.clientId === 'gateway-client' &&
    entry.clientMode === 'backend' &&
    Array.isArray(entry.scopes) &&
    entry.scopes.includes('operator.write')
  )
}

export function helloText(hello: HelloPayload): string {
  const checked = v.safeParse(HelloPayloadSchema, hello)
  const version = checked.success ? checked.output.server?.version : undefined
  return version ? uiText('gatewayConn.helloVersion', { version }) : uiText('gatewayConn.helloConnected')
}

export function mainSessionKeyOf(hello: HelloPayload): string | null {
  const defaults = isRecord(hello.snapshot) ? hello.snapshot.sessionDefaults : undefined
  return isRecord(defaults) ? trimmedOrNull(defaults.mainSessionKey) : null
}

function closeDetail(reason: string, error: GatewayRequestError | undefined): string {
  return error ? gatewayErrorText(error) : reason.trim()
}

export function closeText(code: number, reason: string, error: GatewayRequestError | undefined): string {
  const detail = closeDetail(reason, error)
  let text = detail
    ? uiText('gatewayConn.disconnectedWithDetail', { code, detail })
    : uiText('gatewayConn.disconnectedCodeOnly', { code })
  if (detail.toLowerCase().includes('pairing')) text += uiText('gatewayConn.pairingHint')
  return text
}

/** Credentials the gateway refused: trying again with the same ones only repeats the refusal. */
export function isAuthFailure(reason: string, error: GatewayRequestError | undefined): boolean {
  const lowered = closeDetail(reason, error).toLowerCase()
  return (
    ['unauthorized', 'auth', 'token'].some((word) => lowered.includes(word)) ||
    error?.gatewayCode === 'AUTH_TOKEN_MISMATCH' ||
    (error?.gatewayCode ?? '').startsWith('DEVICE_AUTH_')
  )
}
