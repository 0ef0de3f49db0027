// Gateway debug log: on only while local storage holds "1" under `tolvane_debug_gateway`, read on each call.
// The summaries keep message contents out of the console.
import { isRecord } from '../isRecord'

export const GATEWAY_DEBUG_KEY = 'tolvane_debug_gateway'

export function isGatewayDebugEnabled(): boolean {
  try {
    return window.localStorage.getItem(GATEWAY_DEBUG_KEY) === '1'
  } catch {
    return false
  }
}

export function gatewayDebugLog(label: string, data?: Record<string, unknown>): void {
  if (!isGatewayDebugEnabled()) return
  if (data && Object.keys(data).length > 0) console.info('[tolvane][gateway-push]', label, data)
  else console.info('[tolvane][gateway-push]', label)
}

function typeName(value: unknown): string {
  if (value === null) return 'null'
  return Array.isArray(value) ? 'array' : typeof value
}

function describeMessage(message: unknown): string | undefined {
  if (message === undefined) return undefined
  if (typeof message === 'string') return `string(${message.length})`
  if (Array.isArray(message)) return `array(${message.length})`
  if (isRecord(message)) return 'object'
  return typeName(message)
}

export function summarizeChatPayload(payload: unknown): Record<string, unknown> {
  if (payload === undefined) return { payload: 'undefined' }
  if (payload === null) return { payload: 'null' }
  if (!isRecord(payload)) return { type: typeName(payload) }
  const error = payload.errorMessage
  return {
    sessionKey: payload.sessionKey,
    state: payload.state,
    runId: payload.runId,
    message: describeMessage(payload.message),
    errorMessage: typeof error === 'string' && error.length > 120 ? `${error.slice(0, 120)}…` : error,
  }
}

export function summarizeGatewayEvent(frame: { event: string; seq?: number | undefined; payload?: unknown }): Record<string, unknown> {
  const { payload } = frame
  let summary: Record<string, unknown>
  if (frame.event === 'chat') summary = summarizeChatPayload(payload)
  else if (isRecord(payload)) {
    const keys = Object.keys(payload)
    summary = { keys: keys.slice(0, 12), keyCount: keys.length }
  } else summary = { kind: typeName(payload) }
  return { event: frame.event, seq: typeof frame.seq === 'number' ? frame.seq : null, payload: summary }
}
