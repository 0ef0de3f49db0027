// Store `gateway`: the page's one GatewayClient, where and how it connects, its status for the title bar,
// the reconnect after a gateway restart or a dropped connection, the time limit of an attempt, the backend
// pairing repair, and the dispatch of gateway events to whoever subscribed (src/gatewayRoutes.ts holds the
// one table of subscriptions). What happens once a connect starts is the connector's work
// (stores/connected/gatewayConnection), which loads with the client and is handed in from above: this
// store knows no other store.
//
// Used by other code:
//   useGatewayStore(): client, status ("disconnected" | "connecting" | "connected" | "error"), lastError,
//     helloInfo, mainSessionKey, url, pendingBackendPairingRepair, backendPairingRepairBusy; connect(),
//     disconnect(), reloadConnection(), refreshResolvedUrl(), refreshPendingBackendPairingRepair(),
//     scheduleRefreshPendingBackendPairingRepair(ms), approvePendingBackendPairingRepair(),
//     onGatewayEvent(name, handler) -> unsubscribe, setConnector(load)
//   CONNECTED_EVENT, SESSIONS_RESYNC_EVENT, ANY_GATEWAY_EVENT (lib/gateway/connectionMoments)
//   scheduleGatewayConnect(store, {minMs, maxMs}) / cancelScheduledGatewayConnect(): the frame at start,
//     the settings dialog after saving, the first-run wizard
//   defaultGatewayUrl(), connectedClient()
// Gateway requests of other stores go through `client.request` after checking `client.connected`.
import { defineStore } from 'pinia'
import { ref, shallowRef, type Ref, type ShallowRef } from 'vue'
// The client, with the device keys and their crypto, loads with the connector when the first connect
// starts.
import type { GatewayClient } from '../lib/gateway/client'
import { ANY_GATEWAY_EVENT, type GatewayStatus } from '../lib/gateway/connectionMoments'
import type { PendingPairingRequest } from '../lib/gateway/connectionTexts'
import { gatewayErrorText } from '../lib/gateway/errors'
import type { GatewayEventFrame } from '../lib/gateway/frames'
import { defaultGatewayUrl, resolveGatewayAddress } from '../lib/gateway/resolveConnection'

export type GatewayEventHandler = (frame: GatewayEventFrame) => unknown

export {
  ANY_GATEWAY_EVENT,
  CONNECTED_EVENT,
  SESSIONS_RESYNC_EVENT,
  type GatewayStatus,
} from '../lib/gateway/connectionMoments'

export { defaultGatewayUrl } from '../lib/gateway/resolveConnection'

export type { PendingPairingRequest } from '../lib/gateway/connectionTexts'

/** The store's state and the few things of its own a connection uses. */
export interface ConnectionPort {
  client: ShallowRef<GatewayClient | null>
  status: Ref<GatewayStatus>
  lastError: Ref<string | null>
  helloInfo: Ref<string | null>
  mainSessionKey: Ref<string | null>
  pendingBackendPairingRepair: Ref<PendingPairingRequest | null>
  backendPairingRepairBusy: Ref<boolean>
  url: Ref<string>
  /** Whether the connect that got this generation is still the latest. */
  isCurrent(generation: number): boolean
  dispatch(frame: GatewayEventFrame, toAny: boolean): void
  connect(): void
}

/** What runs a connect: made once per store, on its first connect. */
export interface GatewayConnection {
  run(generation: number): Promise<void>
  stopTimers(): void
  refreshPendingBackendPairingRepair(): Promise<void>
  scheduleRefreshPendingBackendPairingRepair(delayMs?: number): void
  approvePendingBackendPairingRepair(): Promise<boolean>
}

/** Loads the code that runs a connect, with everything that handles what its client receives. */
export type GatewayConnector = () => Promise<(port: ConnectionPort) => GatewayConnection>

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
  let connector: GatewayConnector | null = null
  // Made on the first connect, with the code it needs; until then there is no client, no timer and no
  // pairing to repair.
  let connection: GatewayConnection | null = null

  function setConnector(load: GatewayConnector): void {
    connector = load
  }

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

  async function runConnect(generation: number): Promise<void> {
    if (connector === null) throw new Error('no gateway connector installed')
    // Everything that handles what the client receives is loaded before the client exists.
    const create = await connector()
    if (generation !== connectGeneration) return
    connection ??= create({
      ...state,
      isCurrent: (current) => current === connectGeneration,
      dispatch,
      connect,
    })
    await connection.run(generation)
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
    setConnector,
  }
})

export type GatewayStore = ReturnType<typeof useGatewayStore>

/** The page's client while it is connected, else null. */
export function connectedClient(): GatewayClient | null {
  const client = useGatewayStore().client
  return client?.connected ? client : null
}
