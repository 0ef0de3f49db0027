// Store `chatEvents`: what the gateway's `chat` and `agent` events do to the chat. The active session's
// run follows its events; another session's activity is marked, and followed while the composer is idle.
// Loads with the gateway client; src/gatewayRoutes routes the events here.
//
// Used by other code:
//   useChatEventsStore(): handleGatewayEvent(frame), handleAgentEvent(payload), handleCronEvent(payload)
import { defineStore } from 'pinia'
import * as v from 'valibot'
import { agentEventNeedsHistorySync, agentEventSessionKey } from '../../lib/chat/agentEvent'
import { gatewayDebugLog } from '../../lib/gateway/debug'
import {
  ChatEventPayloadSchema,
  formatSchemaIssues,
  type ChatEventPayload,
  type GatewayEventFrame,
  type SchemaIssues,
} from '../../lib/gateway/frames'
import { sessionKeysMatch } from '../../lib/sessionDisplay'
import { isRecord } from '../../lib/isRecord'
import { useBackgroundActivityStore } from '../backgroundActivity'
import { useChatStore } from '../chat'
import { activeKey, useChatRunStore } from './chatRun'
import { useSessionListStore } from './sessionList'
import { useSessionSwitchStore } from './sessionSwitch'

export const SCHEMA_MISS_RELOAD_MIN_MS = 900
export const FOREIGN_SESSION_REFRESH_MIN_MS = 1500

export const useChatEventsStore = defineStore('chatEvents', () => {
  const chat = useChatStore()
  const run = useChatRunStore()
  let lastSchemaMissReloadAt = -Infinity
  let lastForeignSessionRefreshAt = -Infinity
  let autoSwitch: { key: string; done: Promise<void> } | null = null

  function composerIdle(): boolean {
    return !chat.sending && chat.runId === null && (chat.streamText ?? '').trim() === ''
  }

  function schemaMissFallback(payload: unknown, issues: SchemaIssues): void {
    const sessionKey =
      typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>).sessionKey : undefined
    if (typeof sessionKey !== 'string' || !sessionKeysMatch(sessionKey, activeKey() ?? '')) return
    const now = Date.now()
    if (now - lastSchemaMissReloadAt < SCHEMA_MISS_RELOAD_MIN_MS) return
    lastSchemaMissReloadAt = now
    console.warn('[tolvane] chat event payload skipped by schema, history fallback:', formatSchemaIssues(issues))
    void run.loadHistory({ silent: true })
  }

  /** Events of a session the user is not looking at: follow it while idle, else only refresh the list. */
  async function applyForeignSessionEvent(payload: ChatEventPayload): Promise<void> {
    const key = payload.sessionKey
    if (autoSwitch?.key === key) {
      await autoSwitch.done
    } else if (composerIdle()) {
      const done = useSessionSwitchStore().selectSession(key)
      autoSwitch = { key, done }
      try {
        await done
      } finally {
        if (autoSwitch?.done === done) autoSwitch = null
      }
    } else {
      const now = Date.now()
      if (now - lastForeignSessionRefreshAt >= FOREIGN_SESSION_REFRESH_MIN_MS) {
        lastForeignSessionRefreshAt = now
        await useSessionListStore().refreshSessions()
      }
      return
    }
    if (sessionKeysMatch(activeKey() ?? '', key)) run.applyRunEvent(payload)
  }

  function handleGatewayEvent(frame: GatewayEventFrame): Promise<void> | undefined {
    if (frame.event !== 'chat') return undefined
    const checked = v.safeParse(ChatEventPayloadSchema, frame.payload)
    if (!checked.success) {
      schemaMissFallback(frame.payload, checked.issues)
      return undefined
    }
    const payload = checked.output
    const logFailure = (error: unknown) => console.error('[tolvane] handleGatewayEvent async error', error)
    // The active session's events are applied at once, so they keep their arrival order.
    if (!sessionKeysMatch(payload.sessionKey, activeKey() ?? '')) return applyForeignSessionEvent(payload).catch(logFailure)
    try {
      run.applyRunEvent(payload)
    } catch (error) {
      logFailure(error)
    }
    return undefined
  }

  /** Another session's activity is marked (and followed when the view is idle); the active one syncs. */
  async function handleAgentEvent(payload: unknown): Promise<void> {
    const sessionKey = agentEventSessionKey(payload)
    if (sessionKey === undefined) return
    if (!sessionKeysMatch(sessionKey, activeKey() ?? '')) {
      const activity = useBackgroundActivityStore()
      const wasQuiet = !activity.flashingSessionKeys.includes(sessionKey)
      activity.noteBackgroundAgentActivity(sessionKey)
      if (wasQuiet && composerIdle()) {
        gatewayDebugLog('agent event of a new background session, composer idle → selectSession', { sessionKey })
        await useSessionSwitchStore().selectSession(sessionKey)
      }
      return
    }
    if (!agentEventNeedsHistorySync(payload)) return
    run.scheduleDebouncedSilentHistoryFromGateway('agent')
  }

  /** Logged only: the agent events that follow a cron run bring its history. */
  function handleCronEvent(payload: unknown): void {
    gatewayDebugLog('cron event', { keys: isRecord(payload) ? Object.keys(payload) : [] })
  }

  return { handleGatewayEvent, handleAgentEvent, handleCronEvent }
})
