// The gateway store's connected side: starting the gateway, making the client, what its hello and close
// mean for the title bar, the reconnect after a gateway restart, the time limit of an attempt and the
// backend pairing repair. Loads with the client (this folder is one chunk); the gateway store makes one per
// store on its first connect, through the connector src/connected.ts installs, and hands it its state.
//
// Used by other code:
//   createGatewayConnection(port) -> { run(generation), stopTimers(), refreshPendingBackendPairingRepair(),
//     scheduleRefreshPendingBackendPairingRepair(ms), approvePendingBackendPairingRepair() }
import type { EnsureGatewayResult } from '../../lib/desktop/api'
import { invokeCommand } from '../../lib/desktop/commands'
import { nativeErrorText } from '../../lib/desktop/errors'
import { isDesktop } from '../../lib/bridge'
import { GatewayClient, type GatewayCloseInfo } from '../../lib/gateway/client'
import {
  closeText,
  helloText,
  isAuthFailure,
  isBackendPairingRequest,
  mainSessionKeyOf,
} from '../../lib/gateway/connectionTexts'
import { gatewayDebugLog, isGatewayDebugEnabled, summarizeGatewayEvent } from '../../lib/gateway/debug'
import type { GatewayEventFrame, HelloPayload } from '../../lib/gateway/frames'
import { DEFAULT_CLIENT_VERSION } from '../../lib/gateway/handshake'
import { forgetCachedDeviceToken, resolveGatewayConnection } from '../../lib/gateway/resolveConnection'
import { textOf } from '../../lib/errors'
import { isRecord } from '../../lib/isRecord'
import { sleep } from '../../lib/sleep'
import { uiText } from '../../lib/uiText'
import {
  BACKGROUND_RESYNC_MS,
  CONNECTED_EVENT,
  CONNECT_TIME_LIMIT_MS,
  GATEWAY_RESTART_RECONNECT_MS,
  GATEWAY_START_SETTLE_MS,
  PAIRING_POLL_MS,
  PAIRING_RECHECK_MS,
  SESSIONS_RESYNC_EVENT,
  STARTED_GATEWAY_RESYNC_MS,
} from '../../lib/gateway/connectionMoments'
import type { ConnectionPort, GatewayConnection } from '../gateway'

export function createGatewayConnection(port: ConnectionPort): GatewayConnection {
  const { client, status, lastError, helloInfo, mainSessionKey, pendingBackendPairingRepair, url } = port
  let pairingPollTimer: ReturnType<typeof setInterval> | null = null
  let restartReconnectTimer: ReturnType<typeof setTimeout> | null = null
  let attemptTimer: ReturnType<typeof setTimeout> | null = null

  function dispatchLocal(event: string, payload?: unknown): void {
    port.dispatch({ type: 'event', event, payload }, false)
  }

  function stopPairingPoll(): void {
    if (pairingPollTimer !== null) clearInterval(pairingPollTimer)
    pairingPollTimer = null
  }

  function clearAttemptTimer(): void {
    if (attemptTimer !== null) clearTimeout(attemptTimer)
    attemptTimer = null
  }

  function stopTimers(): void {
    stopPairingPoll()
    clearAttemptTimer()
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

  function onHello(owner: GatewayClient, hello: HelloPayload, startedGateway: boolean): void {
    // A hello from a client this store already let go of changes nothing.
    if (client.value !== owner) return
    clearAttemptTimer()
    helloInfo.value = helloText(hello)
    lastError.value = null
    status.value = 'connected'
    void refreshPendingBackendPairingRepair()
    scheduleRefreshPendingBackendPairingRepair(PAIRING_RECHECK_MS)
    stopPairingPoll()
    pairingPollTimer = setInterval(() => void refreshPendingBackendPairingRepair(), PAIRING_POLL_MS)
    mainSessionKey.value = mainSessionKeyOf(hello)
    dispatchLocal(CONNECTED_EVENT, hello)
    const laterSync = (delay: number) =>
      setTimeout(() => {
        if (client.value === owner) dispatchLocal(SESSIONS_RESYNC_EVENT)
      }, delay)
    if (startedGateway) laterSync(STARTED_GATEWAY_RESYNC_MS)
    laterSync(BACKGROUND_RESYNC_MS)
  }

  function onEvent(frame: GatewayEventFrame): void {
    if (isGatewayDebugEnabled()) gatewayDebugLog('WS event → store', summarizeGatewayEvent(frame))
    port.dispatch(frame, true)
  }

  function onClose(owner: GatewayClient, info: GatewayCloseInfo): void {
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
    if (info.willRetry && !restarting && !isAuthFailure(reason, error)) {
      status.value = 'error'
      lastError.value = `${closeText(code, reason, error)}${uiText('gatewayConn.retrying')}`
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
        if (client.value === null && status.value === 'connecting') port.connect()
      }, GATEWAY_RESTART_RECONNECT_MS)
      return
    }
    status.value = 'error'
    lastError.value = closeText(code, reason, error)
    if (isAuthFailure(reason, error) && forgetCachedDeviceToken()) {
      console.log('[tolvane] clearing cached deviceToken due to auth error')
      import('../../lib/device')
        .then(({ clearDeviceToken }) => clearDeviceToken())
        .catch(() => {})
    }
  }

  async function ensureGatewayStarted(wsUrl: string, generation: number): Promise<boolean | null> {
    if (!isDesktop()) return false
    let result: EnsureGatewayResult
    try {
      result = (await invokeCommand('ensure_open_claw_gateway', { wsUrl })) as EnsureGatewayResult
    } catch (error) {
      // The command answers gateway trouble with a result; a rejected call means the call itself failed.
      // Left alone, the lamp would say "connecting" until somebody reconnects by hand.
      if (port.isCurrent(generation)) {
        lastError.value = nativeErrorText(error)
        status.value = 'error'
      }
      return null
    }
    if (!port.isCurrent(generation)) return null
    if (isRecord(result) && result.ok === false) {
      lastError.value = typeof result.error === 'string' ? result.error : String(result.error)
      status.value = 'error'
      return null
    }
    if (isRecord(result) && result.started === true) {
      await sleep(GATEWAY_START_SETTLE_MS)
      if (!port.isCurrent(generation)) return null
      return true
    }
    return false
  }

  /** Where to connect, the gateway started when it is ours to start, then the client. */
  async function run(generation: number): Promise<void> {
    const resolved = await resolveGatewayConnection()
    if (!port.isCurrent(generation)) return
    url.value = resolved.url
    const startedGateway = await ensureGatewayStarted(resolved.url, generation)
    if (startedGateway === null || !port.isCurrent(generation)) return
    const next: GatewayClient = new GatewayClient({
      url: resolved.url,
      token: resolved.token ?? null,
      password: resolved.password ?? null,
      deviceToken: resolved.deviceToken ?? null,
      clientVersion: DEFAULT_CLIENT_VERSION,
      clientMode: isDesktop() ? 'ui' : 'webchat',
      useNativeTunnel: isDesktop(),
      onHello: (hello) => onHello(next, hello, startedGateway),
      onEvent,
      onClose: (info) => onClose(next, info),
    })
    client.value = next
    limitAttempt(next)
    next.start()
  }

  async function refreshPendingBackendPairingRepair(): Promise<void> {
    const current = client.value
    if (!current?.connected) {
      pendingBackendPairingRepair.value = null
      return
    }
    try {
      const answer = await current.request<unknown>('device.pair.list', {})
      const pending = isRecord(answer) && Array.isArray(answer.pending) ? answer.pending : []
      pendingBackendPairingRepair.value = pending.find(isBackendPairingRequest) ?? null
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
    if (!request || !current?.connected || port.backendPairingRepairBusy.value) return false
    port.backendPairingRepairBusy.value = true
    try {
      await current.request('device.pair.approve', { requestId: request.requestId })
      pendingBackendPairingRepair.value = null
      helloInfo.value = uiText('gatewayConn.backendRepairApproved')
      return true
    } catch (error) {
      lastError.value = textOf(error)
      return false
    } finally {
      port.backendPairingRepairBusy.value = false
    }
  }

  return {
    run,
    stopTimers,
    refreshPendingBackendPairingRepair,
    scheduleRefreshPendingBackendPairingRepair,
    approvePendingBackendPairingRepair,
  }
}
