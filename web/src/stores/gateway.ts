// Store `gateway`: the page's one GatewayClient, where and how it connects, its status for the title bar,
// the reconnect after a gateway restart or a dropped connection, the time limit of an attempt, the backend pairing repair, and the dispatch of gateway events to
// whoever subscribed (src/gatewayRoutes.ts holds the one table of subscriptions).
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
//   defaultGatewayUrl(), resolveGatewayConnection() (in a browser: lib/gateway/browserUrl, else the default)
// Gateway requests of other stores go through `client.request` after checking `client.connected`.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { getTolvaneDesktopApi, isTolvaneElectron, type EnsureGatewayResult } from '../lib/desktop/api'
import { nativeErrorText } from '../lib/desktop/errors'
import { isDesktop } from '../lib/bridge'
// The client, with the device keys and their crypto, loads with the connection's other parts when the
// first connect starts (stores/connectionParts).
import type { GatewayClient, GatewayCloseInfo } from '../lib/gateway/client'
import { gatewayErrorText } from '../lib/gateway/errors'
import type { GatewayEventFrame, HelloPayload } from '../lib/gateway/frames'
import type { PendingPairingRequest } from '../lib/gateway/connectionTexts'
import { defaultGatewayUrl, forgetCachedDeviceToken, resolveGatewayConnection } from '../lib/gateway/resolveConnection'
import { textOf } from '../lib/errors'
import { sleep } from '../lib/sleep'
import { uiText } from '../lib/uiText'
import { isRecord } from '../lib/isRecord'
import { loadConnectionParts, loadedConnectionParts, type ConnectionParts } from './connectionParts'

export type GatewayStatus = 'disconnected' | 'connecting' | 'connected' | 'error'

export type GatewayEventHandler = (frame: GatewayEventFrame) => unknown

type ConnectionTexts = ConnectionParts['texts']

// Names the page gives to moments of the connection; gateway event names never start with "tolvane.".
export const CONNECTED_EVENT = 'tolvane.connected'
export const SESSIONS_RESYNC_EVENT = 'tolvane.sessions.resync'
/** Subscribes to every frame the gateway sends. */
export const ANY_GATEWAY_EVENT = '*'

export { defaultGatewayUrl, resolveGatewayConnection, type ResolvedGatewayConnection } from '../lib/gateway/resolveConnection'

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

  let pairingPollTimer: ReturnType<typeof setInterval> | null = null
  let restartReconnectTimer: ReturnType<typeof setTimeout> | null = null
  let attemptTimer: ReturnType<typeof setTimeout> | null = null
  const handlers = new Map<string, Set<GatewayEventHandler>>()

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

  function dispatchLocal(event: string, payload?: unknown): void {
    dispatch({ type: 'event', event, payload }, false)
  }

  function stopPairingPoll(): void {
    if (pairingPollTimer !== null) clearInterval(pairingPollTimer)
    pairingPollTimer = null
  }

  async function refreshResolvedUrl(): Promise<void> {
    url.value = (await resolveGatewayConnection()).url
  }

  function clearAttemptTimer(): void {
    if (attemptTimer !== null) clearTimeout(attemptTimer)
    attemptTimer = null
  }

  /** Gives up on a client that got no hello within the limit; otherwise "connecting" would last for ever. */
  function limitAttempt(owner: GatewayClient): void {
    clearAttemptTimer()
    attemptTimer = setTimeout(() => {
      attemptTimer = null
      if (client.value !== owner || status.value === 'connected') return
      owner.stop()
      client.value = null
      status.value = 'error'
      lastError.value = uiText('gatewayConn.timedOut', {
        url: url.value,
        seconds: Math.round(CONNECT_TIME_LIMIT_MS / 1000),
      })
    }, CONNECT_TIME_LIMIT_MS)
  }

  function onHello(owner: GatewayClient, hello: HelloPayload, startedGateway: boolean, texts: ConnectionTexts): void {
    // A hello from a client this store already let go of changes nothing.
    if (client.value !== owner) return
    clearAttemptTimer()
    helloInfo.value = texts.helloText(hello)
    lastError.value = null
    status.value = 'connected'
    void refreshPendingBackendPairingRepair()
    scheduleRefreshPendingBackendPairingRepair(PAIRING_RECHECK_MS)
    stopPairingPoll()
    pairingPollTimer = setInterval(() => void refreshPendingBackendPairingRepair(), PAIRING_POLL_MS)
    mainSessionKey.value = texts.mainSessionKeyOf(hello)
    dispatchLocal(CONNECTED_EVENT, hello)
    const laterSync = (delay: number) =>
      setTimeout(() => {
        if (client.value === owner) dispatchLocal(SESSIONS_RESYNC_EVENT)
      }, delay)
    if (startedGateway) laterSync(STARTED_GATEWAY_RESYNC_MS)
    laterSync(BACKGROUND_RESYNC_MS)
  }

  function onEvent(frame: GatewayEventFrame, debug: ConnectionParts['debug']): void {
    if (debug.isGatewayDebugEnabled()) debug.gatewayDebugLog('WS event → store', debug.summarizeGatewayEvent(frame))
    dispatch(frame, true)
  }

  function onClose(owner: GatewayClient, info: GatewayCloseInfo, texts: ConnectionTexts): void {
    // A late close of a replaced client must not stop the poll of the connection that replaced it.
    if (client.value !== owner) {
      owner.stop()
      return
    }
    stopPairingPoll()
    helloInfo.value = null
    mainSessionKey.value = null
    pendingBackendPairingRepair.value = null
    const { code, reason, error } = info
    const restarting = code === 1012 || reason.toLowerCase().includes('service restart')
    // The client keeps trying with its own backoff: a gateway that comes back is found without a click.
    if (info.willRetry && !restarting && !texts.isAuthFailure(reason, error)) {
      status.value = 'error'
      lastError.value = `${texts.closeText(code, reason, error)}${uiText('gatewayConn.retrying')}`
      limitAttempt(owner)
      return
    }
    owner.stop()
    clearAttemptTimer()
    client.value = null
    if (restarting) {
      status.value = 'connecting'
      lastError.value = null
      if (restartReconnectTimer !== null) clearTimeout(restartReconnectTimer)
      restartReconnectTimer = setTimeout(() => {
        restartReconnectTimer = null
        if (client.value === null && status.value === 'connecting') connect()
      }, GATEWAY_RESTART_RECONNECT_MS)
      return
    }
    status.value = 'error'
    lastError.value = texts.closeText(code, reason, error)
    if (texts.isAuthFailure(reason, error) && forgetCachedDeviceToken()) {
      console.log('[tolvane] clearing cached deviceToken due to auth error')
      import('../lib/device')
        .then(({ clearDeviceToken }) => clearDeviceToken())
        .catch(() => {})
    }
  }

  async function ensureGatewayStarted(wsUrl: string, generation: number): Promise<boolean | null> {
    const api = getTolvaneDesktopApi()
    if (typeof api?.ensureOpenClawGateway !== 'function') return false
    let result: EnsureGatewayResult
    try {
      result = await api.ensureOpenClawGateway({ wsUrl })
    } catch (error) {
      // The command answers gateway trouble with a result; a rejected call means the call itself failed.
      // Left alone, the lamp would say "connecting" until somebody reconnects by hand.
      if (generation === connectGeneration) {
        lastError.value = nativeErrorText(error)
        status.value = 'error'
      }
      return null
    }
    if (generation !== connectGeneration) return null
    if (isRecord(result) && result.ok === false) {
      lastError.value = typeof result.error === 'string' ? result.error : String(result.error)
      status.value = 'error'
      return null
    }
    if (isRecord(result) && result.started === true) {
      await sleep(GATEWAY_START_SETTLE_MS)
      if (generation !== connectGeneration) return null
      return true
    }
    return false
  }

  async function runConnect(generation: number): Promise<void> {
    const resolved = await resolveGatewayConnection()
    if (generation !== connectGeneration) return
    url.value = resolved.url
    const startedGateway = await ensureGatewayStarted(resolved.url, generation)
    if (startedGateway === null || generation !== connectGeneration) return
    // Everything that handles what the client receives is loaded before the client exists.
    const { client: clientModule, handshake, texts, debug } = await loadConnectionParts()
    if (generation !== connectGeneration) return
    const next: GatewayClient = new clientModule.GatewayClient({
      url: resolved.url,
      token: resolved.token ?? null,
      password: resolved.password ?? null,
      deviceToken: resolved.deviceToken ?? null,
      clientVersion: handshake.DEFAULT_CLIENT_VERSION,
      clientMode: isTolvaneElectron() ? 'ui' : 'webchat',
      useNativeTunnel: isDesktop(),
      onHello: (hello) => onHello(next, hello, startedGateway, texts),
      onEvent: (frame) => onEvent(frame, debug),
      onClose: (info) => onClose(next, info, texts),
    })
    if (generation !== connectGeneration) return
    client.value = next
    limitAttempt(next)
    next.start()
  }

  function connect(): void {
    cancelScheduledGatewayConnect()
    connectGeneration += 1
    const generation = connectGeneration
    stopPairingPoll()
    clearAttemptTimer()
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
    clearAttemptTimer()
    stopPairingPoll()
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
    const current = client.value
    const parts = loadedConnectionParts()
    if (!current?.connected || parts === null) {
      pendingBackendPairingRepair.value = null
      return
    }
    try {
      const answer = await current.request<unknown>('device.pair.list', {})
      const pending = isRecord(answer) && Array.isArray(answer.pending) ? answer.pending : []
      pendingBackendPairingRepair.value = pending.find(parts.texts.isBackendPairingRequest) ?? null
    } catch {
      // The last known state stands.
    }
  }

  function scheduleRefreshPendingBackendPairingRepair(delayMs = 0): void {
    if (delayMs <= 0) void refreshPendingBackendPairingRepair()
    else setTimeout(() => void refreshPendingBackendPairingRepair(), delayMs)
  }

  async function approvePendingBackendPairingRepair(): Promise<boolean> {
    const request = pendingBackendPairingRepair.value
    const current = client.value
    if (!request || !current?.connected || backendPairingRepairBusy.value) return false
    backendPairingRepairBusy.value = true
    try {
      await current.request('device.pair.approve', { requestId: request.requestId })
      pendingBackendPairingRepair.value = null
      helloInfo.value = uiText('gatewayConn.backendRepairApproved')
      return true
    } catch (error) {
      lastError.value = textOf(error)
      return false
    } finally {
      backendPairingRepairBusy.value = false
    }
  }

  void refreshResolvedUrl().catch(() => {})

  return {
    client,
    status,
    lastError,
    helloInfo,
    mainSessionKey,
    pendingBackendPairingRepair,
    backendPairingRepairBusy,
    url,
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
