// The one table from a gateway event (or a moment of the connection) to the code it drives: the web twin
// of the native command table, one hop from an event name to its handler. Installed by boot.ts, together
// with the gateway store's connector; each handler runs on its own, so one failing does not stop the
// others. The handlers are in the connected code (src/connected), which loads with the client before its
// first frame, so they are called synchronously and events keep their order.
import type { Pinia } from 'pinia'
import { connected, gatewayConnector } from './connected'
import { useModelPickerStore } from './features/models'
import {
  ANY_GATEWAY_EVENT,
  CONNECTED_EVENT,
  SESSIONS_RESYNC_EVENT,
  useGatewayStore,
  type GatewayEventHandler,
} from './stores/gateway'

export function gatewayRoutes(pinia?: Pinia): Array<[string, GatewayEventHandler]> {
  const syncSessions = () => connected()?.sessionList.useSessionListStore(pinia).syncSessions()
  const chatEvents = () => connected()?.chatEvents.useChatEventsStore(pinia)
  return [
    [CONNECTED_EVENT, syncSessions],
    [CONNECTED_EVENT, () => useModelPickerStore(pinia).refresh()],
    [SESSIONS_RESYNC_EVENT, syncSessions],
    // Refresh first, then the silent history, so the two do not race for the main session.
    ['sessions.changed', syncSessions],
    ['chat', (frame) => chatEvents()?.handleGatewayEvent(frame)],
    ['agent', ({ payload }) => chatEvents()?.handleAgentEvent(payload)],
    ['cron', ({ payload }) => chatEvents()?.handleCronEvent(payload)],
    ['exec.approval.requested', ({ payload }) => connected()?.approvalSync.handleRequested(payload)],
    ['exec.approval.resolved', ({ payload }) => connected()?.approvalSync.handleResolved(payload)],
    // The timeline keeps the agent's tool calls and other activity; it skips what it does not show.
    [ANY_GATEWAY_EVENT, (frame) => connected()?.timelineIngest.useTimelineIngestStore(pinia).ingest(frame)],
  ]
}

/** Installs the connector and subscribes every route; the returned function takes the routes back. */
export function installGatewayRoutes(pinia?: Pinia): () => void {
  const gateway = useGatewayStore(pinia)
  gateway.setConnector(gatewayConnector)
  const stops = gatewayRoutes(pinia).map(([name, handler]) => gateway.onGatewayEvent(name, handler))
  return () => stops.forEach((stop) => stop())
}
