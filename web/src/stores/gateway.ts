// Store `gateway`: the page's one GatewayClient, where and how it connects, its status for the title bar,
// the reconnect after a gateway restart or a dropped connection, the time limit of an attempt, the backend
// pairing repair, and the dispatch of gateway events to whoever subscribed (src/gatewayRoutes.ts holds the
// one table of subscriptions). What happens once a connect starts is in stores/gatewayConnection, which
// loads with the client.
//
// Used by other code:
//   useGatewayStore(): client, status ("disconnected" | "connecting" | "connected" | "error"), lastError,
//     helloInfo, mainSessionKey, url, pendingBackendPairingRepair, backendPairingRepairBusy; connect(),
//     disconnect(), reloadConnection(), refreshResolvedUrl(), refreshPendingBackendPairingRepair(),
//     scheduleRefreshPendingBackendPairingRepair(ms), approvePendingBackendPairingRepair(),
//     onGatewayEvent(name, handler) -> unsubscribe
//   CONNECTED_EVENT (after each hello, payload the hello), SESSIONS_RESYNC_EVENT (4 s after a started
//     gateway's hello, and 20 s after every hello), ANY_GATEWAY_EVENT (every frame from the gateway)
//   scheduleGatewayConnect(store, {minMs, maxMs}) / cancelScheduledGatewayConnect(): the frame at start,
//     the settings dialog after saving, the first-run wizard
//   defaultGatewayUrl()
// Gateway requests of other stores go through `client.request` after checking `client.connected`.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
// The client, with the device keys and their crypto, loads with the connection's other parts when the
// first connect starts (stores/connectionParts).
import type { GatewayClient } from '../lib/gateway/client'
import type { PendingPairingRequest } from '../lib/gateway/connectionTexts'
import { gatewayErrorText } from '../lib/gateway/errors'
import type { GatewayEventFrame } from '../lib/gateway/frames'
import { defaultGatewayUrl, resolveGatewayAddress } from '../lib/gateway/resolveConnection'
import { loadConnectionParts, type ConnectionParts } from './connectionParts'
import type { GatewayConnection } from './gatewayConnection'

export type GatewayStatus = 'disconnected' | 'connecting' | 'connected' | 'error'

export type GatewayEventHandler = (frame: GatewayEventFrame) => unknown

// Names the page gives to moments of the connection; gateway event names never start with "tolvane.".
export const CONNECTED_EVENT = 'tolvane.connected'
export const SESSIONS_RESYNC_EVENT = 'tolvane.sessions.resync'
/** Subscribes to every frame the gateway sends. */
export const ANY_GATEWAY_EVENT = '*'

export { defaultGatewayUrl } from '../lib/gateway/resolveConnection'

export type { PendingPairingRequest } from '../lib/gateway/connectionTexts'

export const GATEWAY_RESTART_RECONNECT_MS = 3_000
// Longer than the client's wait for the challenge (28 s) plus its longest backoff, so only a gateway that
// takes connections and never answers them runs into it.
export const CONNECT_TIME_LIMIT_MS = 45_000
export const GATEWAY_START_SETTLE_MS = 400
export const PAIRING_POLL_MS = 15_000
export const PAIRING_RECHECK_MS = 1_500
export const STARTED_GATEWAY_RESYNC_MS = 4_000
export const BACKGROUND_RESYNC_MS = 20_000

// Page-wide, like the store itself.
let connectGeneration = 0
let scheduledConnectTimer: ReturnType<typeof setTimeout> | null = null

export function cancelScheduledGatewayConnect(): void {
  if (scheduledConnectTimer !== null) clearTimeout(scheduledConnectTimer)
  scheduledConnectTimer = null
}

export function scheduleGatewayConnect(
  store: { connect(): void; status?: GatewayStatus },
  options: { minMs?: number; maxMs?: number } = {},
): void {
  const { minMs = 2000, maxMs = 5000 } = options
  cancelScheduledGatewayConnect()
  const spread = maxMs > minMs ? Math.floor(Math.random() * (maxMs - minMs + 1)) : 0
  scheduledConnectTimer = setTimeout(() => {
    scheduledConnectTimer = null
    // A connection that came up or started meanwhile (the user's own switch) is kept: connecting
    // again would replace it, and with it whatever it is sending.
    if (store.status === 'connected' || store.status === 'connecting') return
    store.connect()
  }, minMs + spread)
}

/** Runs one handler on its own; a failure is logged and the other handlers still run. */
function runHandler(handler: GatewayEventHandler, frame: GatewayEventFrame): void {
  const failed = (error: unknown) => console.error(`[tolvane] ${frame.event} handler error`, error)
  try {
    const result = handler(frame)
    if (result instanceof Promise) result.catch(failed)
  } catch (error) {
    failed(error)
  }
}

export const useGatewayStore = defineStore('gateway', () => {
  const client = shallowRef<GatewayClient | null>(null)
  const status = ref<GatewayStatus>('disconnected')
  const lastError = ref<string | null>(null)
  const helloInfo = ref<string | null>(null)
  const mainSessionKey = ref<string | null>(null)
  const pendingBackendPairingRepair = ref<PendingPairingRequest | null>(null)
  const backendPairingRepairBusy = ref(false)
  const url = ref(defaultGatewayUrl())
  // What the page shows, and what the connection's code (loaded with the client) writes.
  const state = {
    client,
    status,
    lastError,
    helloInfo,
    mainSessionKey,
    pendingBackendPairingRepair,
    backendPairingRepairBusy,
    url,
  }

  const handlers = new Map<string, Set<GatewayEventHandler>>()
  // Made on the first connect, with the code it needs (stores/gatewayConnection); until then there is no
  // client, no timer and no pairing to repair.
  let connection: GatewayConnection | null = null

  function onGatewayEvent(name: string, handler: GatewayEventHandler): () => void {
    let named = handlers.get(name)
    if (named === undefined) handlers.set(name, (named = new Set()))
    named.add(handler)
    return () => void named.delete(handler)
  }

  function dispatch(frame: GatewayEventFrame, toAny: boolean): void {
    for (const handler of [...(handlers.get(frame.event) ?? [])]) runHandler(handler, frame)
    if (toAny) for (const handler of [...(handlers.get(ANY_GATEWAY_EVENT) ?? [])]) runHandler(handler, frame)
  }

  async function refreshResolvedUrl(): Promise<void> {
    url.value = (await resolveGatewayAddress()).url
  }

  function connectionOf(parts: ConnectionParts): GatewayConnection {
    connection ??= parts.gatewayConnection.createGatewayConnection({
      ...state,
      isCurrent: (generation) => generation === connectGeneration,
      dispatch,
      connect,
    })
    return connection
  }

  async function runConnect(generation: number): Promise<void> {
    // Everything that handles what the client receives is loaded before the client exists.
    const parts = await loadConnectionParts()
    if (generation !== connectGeneration) return
    await connectionOf(parts).run(generation)
  }

  function connect(): void {
    cancelScheduledGatewayConnect()
    connectGeneration += 1
    const generation = connectGeneration
    connection?.stopTimers()
    const previous = client.value
    previous?.stop()
    client.value = null
    lastError.value = null
    helloInfo.value = null
    mainSessionKey.value = null
    status.value = 'connecting'
    runConnect(generation).catch((error: unknown) => {
      if (generation !== connectGeneration) return
      console.error('[tolvane] gateway connect failed', error)
      lastError.value = gatewayErrorText(error)
      status.value = 'error'
    })
  }

  function disconnect(): void {
    cancelScheduledGatewayConnect()
    connectGeneration += 1
    connection?.stopTimers()
    client.value?.stop()
    client.value = null
    status.value = 'disconnected'
  }

  async function reloadConnection(): Promise<void> {
    await refreshResolvedUrl()
    disconnect()
    connect()
  }

  async function refreshPendingBackendPairingRepair(): Promise<void> {
    if (connection) await connection.refreshPendingBackendPairingRepair()
    else pendingBackendPairingRepair.value = null
  }

  function scheduleRefreshPendingBackendPairingRepair(delayMs = 0): void {
    connection?.scheduleRefreshPendingBackendPairingRepair(delayMs)
  }

  async function approvePendingBackendPairingRepair(): Promise<boolean> {
    return connection ? connection.approvePendingBackendPairingRepair() : false
  }

  void refreshResolvedUrl().catch(() => {})

  return {
    ...state,
    connect,
    disconnect,
    refreshResolvedUrl,
    reloadConnection,
    refreshPendingBackendPairingRepair,
    scheduleRefreshPendingBackendPairingRepair,
    approvePendingBackendPairingRepair,
    onGatewayEvent,
  }
})

export type GatewayStore = ReturnType<typeof useGatewayStore>

/** The page's client while it is connected, else null. */
export function connectedClient(): GatewayClient | null {
  const client = useGatewayStore().client
  return client?.connected ? client : null
}
