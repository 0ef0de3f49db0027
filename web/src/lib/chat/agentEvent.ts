// What the chat makes of the gateway's `agent` events (the agent's activity outside the chat stream).
import { isRecord } from '../isRecord'

/** The session an agent event belongs to, when it names one. */
export function agentEventSessionKey(payload: unknown): string | undefined {
  return isRecord(payload) && typeof payload.sessionKey === 'string' ? payload.sessionKey : undefined
}

/** Tool start and update events say nothing the history would show; their result does. */
export function agentEventNeedsHistorySync(payload: unknown): boolean {
  if (!isRecord(payload)) return true
  if (payload.stream !== 'tool') return true
  return isRecord(payload.data) && payload.data.phase === 'result'
}
