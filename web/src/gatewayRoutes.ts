// The one table from a gateway event (or a moment of the connection) to the store actions it drives: the
// web twin of the native command table, one hop from an event name to its handler. Installed by boot.ts;
// each handler runs on its own, so one failing does not stop the others. The actions hand over at once to
// code that loaded with the client before its first frame (stores/connectionParts), so events keep their
// order.
import type { Pinia } from 'pinia'
import { useModelPickerStore } from './features/models/stores/modelPicker'
import type { GatewayEventFrame } from './lib/gateway/frames'
import { isRecord } from './lib/isRecord'
import { useApprovalStore } from './stores/approval'
import { useChatStore } from './stores/chat'
import { loadedConnectionParts } from './stores/connectionParts'
import {
  ANY_GATEWAY_EVENT,
  CONNECTED_EVENT,
  SESSIONS_RESYNC_EVENT,
  useGatewayStore,
  type GatewayEventHandler,
} from './stores/gateway'
import { useSessionSwitchStore } from './stores/sessionSwitch'
import { useToolTimelineStore } from './stores/toolTimeline'

export function gatewayRoutes(pinia?: Pinia): Array<[string, GatewayEventHandler]> {
  const syncSessions = () => useSessionSwitchStore(pinia).syncSessions()
  return [
    [CONNECTED_EVENT, syncSessions],
    [CONNECTED_EVENT, () => useModelPickerStore(pinia).refresh()],
    [SESSIONS_RESYNC_EVENT, syncSessions],
    // Refresh first, then the silent history, so the two do not race for the main session.
    ['sessions.changed', syncSessions],
    ['chat', (frame) => useChatStore(pinia).handleGatewayEvent(frame)],
    ['agent', ({ payload }) => useChatStore(pinia).handleAgentEvent(payload)],
    // Logged only: the agent events that follow a cron run bring its history.
    [
      'cron',
      ({ payload }) =>
        loadedConnectionParts()?.debug.gatewayDebugLog('cron event', { keys: isRecord(payload) ? Object.keys(payload) : [] }),
    ],
    ['exec.approval.requested', ({ payload }) => useApprovalStore(pinia).handleRequested(payload)],
    ['exec.approval.resolved', ({ payload }) => useApprovalStore(pinia).handleResolved(payload)],
    // The timeline keeps the agent's tool calls and other activity; it skips what it does not show.
    [ANY_GATEWAY_EVENT, (frame: GatewayEventFrame) => useToolTimelineStore(pinia).ingest(frame)],
  ]
}

/** Subscribes every route; the returned function takes them all back. */
export function installGatewayRoutes(pinia?: Pinia): () => void {
  const gateway = useGatewayStore(pinia)
  const stops = gatewayRoutes(pinia).map(([name, handler]) => gateway.onGatewayEvent(name, handler))
  return () => stops.forEach((stop) => stop())
}
