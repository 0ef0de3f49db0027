// Store `session`: the gateway's sessions and the one the user is looking at.
//
// Used by other code:
//   useSessionStore(): sessions, allSessions, loading, error, activeSessionKey, activeSession;
//     refresh() -> true when it switched the active session (and loaded its history),
//     selectSession(key), closeSession(key), patchSessionModel(model | null),
//     startNewChat() (the frame's button, the tray's `new_chat`), cycleSession(+1 | -1) (Ctrl+Tab)
//   SessionRow, MAIN_SESSION_KEY; display helpers are in lib/sessionDisplay
// History, aborts, the tool timeline and the message list are reached through ./storeLinks.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import * as v from 'valibot'
import { gatewayErrorText } from '../lib/gateway/errors'
import { SessionsListPayloadSchema, formatSchemaIssues } from '../lib/gateway/frames'
import { MAIN_SESSION_KEY, endedSuffix, sessionCycleTarget, stripEndedSuffix } from '../lib/sessionDisplay'
import { useGatewayStore } from './gateway'
import { storeLinks } from './storeLinks'

export { MAIN_SESSION_KEY }

export interface SessionRow {
  key: string
  label?: string
  lastActiveAt?: number
  inputTokens?: number
  outputTokens?: number
  totalTokens?: number
  model?: string | null
  /** Rows the UI made up for a key the gateway does not list (a closed or brand-new session). */
  localOnly?: true
  [member: string]: unknown
}

function mainRow(): SessionRow {
  return { key: MAIN_SESSION_KEY, label: 'main' }
}

/** A row for a key the gateway no longer lists, named and timed after the row it replaces. */
function localOnlySessionRow(key: string, previous: readonly SessionRow[]): SessionRow {
  const before = previous.find((row) => row.key === key)
  const base = stripEndedSuffix(before?.label ?? key) || key
  const row: SessionRow = { key, label: `${base}${endedSuffix()}`, localOnly: true }
  if (before?.lastActiveAt !== undefined) row.lastActiveAt = before.lastActiveAt
  if (before?.model !== undefined) row.model = before.model
  return row
}

/** Puts the main row in when the list lacks it, after a made-up row of the previous session. */
function withMainRow(rows: SessionRow[]): SessionRow[] {
  if (rows.some((row) => row.key === MAIN_SESSION_KEY)) return rows
  const at = rows[0]?.localOnly ? 1 : 0
  return [...rows.slice(0, at), mainRow(), ...rows.slice(at)]
}

function arrange(rows: SessionRow[], previousKey: string | null, previous: readonly SessionRow[]): SessionRow[] {
  const keepPrevious = previousKey !== null && previousKey !== MAIN_SESSION_KEY
  if (rows.length === 0) return keepPrevious ? [localOnlySessionRow(previousKey, previous), mainRow()] : [mainRow()]
  if (keepPrevious && !rows.some((row) => row.key === previousKey)) {
    return withMainRow([localOnlySessionRow(previousKey, previous), ...rows])
  }
  return withMainRow(rows)
}

export const useSessionStore = defineStore('session', () => {
  const sessions = ref<SessionRow[]>([])
  const allSessions = ref<SessionRow[]>([])
  const loading = ref(false)
  const error = ref<string | null>(null)
  const activeSessionKey = ref<string | null>(null)
  const activeSession = computed(() => sessions.value.find((row) => row.key === activeSessionKey.value) ?? null)
  // Memory only: a reload shows closed sessions again.
  const closedSessionAt = new Map<string, number>()

  function connectedClient() {
    const client = useGatewayStore().client
    return client?.connected ? client : null
  }

  /** A closed session comes back once it shows activity after it was closed. */
  function visibleRows(rows: SessionRow[]): SessionRow[] {
    return rows.filter((row) => {
      if (row.key === MAIN_SESSION_KEY) return true
      const closedAt = closedSessionAt.get(row.key)
      if (closedAt === undefined) return true
      if ((row.lastActiveAt ?? 0) > closedAt) {
        closedSessionAt.delete(row.key)
        return true
      }
      return false
    })
  }

  async function refresh(): Promise<boolean> {
    const client = connectedClient()
    if (!client) return false
    loading.value = true
    error.value = null
    const previous = [...sessions.value]
    const previousKey = activeSessionKey.value
    let switched = false
    try {
      const payload = await client.request('sessions.list', { includeGlobal: true, includeUnknown: true })
      const checked = v.safeParse(SessionsListPayloadSchema, payload)
      if (!checked.success) {
        error.value = `会话列表格式异常：${formatSchemaIssues(checked.issues)}`
        sessions.value = []
        allSessions.value = []
        return false
      }
      const listed = (checked.output.sessions ?? []) as SessionRow[]
      const visible = arrange(visibleRows(listed), previousKey, previous)
      sessions.value = visible
      allSessions.value = arrange(listed, previousKey, previous)
      const active = activeSessionKey.value
      if (visible.length > 0 && (active === null || !visible.some((row) => row.key === active))) {
        activeSessionKey.value = visible.some((row) => row.key === MAIN_SESSION_KEY)
          ? MAIN_SESSION_KEY
          : (visible[0]?.key ?? null)
      }
      if (activeSessionKey.value !== previousKey) {
        await (await storeLinks().chat())?.loadHistory()
        switched = true
      }
    } catch (failure) {
      error.value = gatewayErrorText(failure)
    } finally {
      loading.value = false
    }
    return switched
  }

  async function selectSession(key: string): Promise<void> {
    if (key === activeSessionKey.value) return
    const links = storeLinks()
    ;(await links.toolTimeline())?.clear()
    await (await links.chat())?.abortIfStreaming()
    ;(await links.messageListView())?.resetForNewSession()
    activeSessionKey.value = key
    await (await links.chat())?.loadHistory()
  }

  async function closeSession(key: string): Promise<void> {
    if (!key || key === MAIN_SESSION_KEY) return
    closedSessionAt.set(key, Date.now())
    const remaining = sessions.value.filter((row) => row.key !== key)
    sessions.value = remaining.some((row) => row.key === MAIN_SESSION_KEY) ? remaining : [mainRow(), ...remaining]
    if (activeSessionKey.value === key) await selectSession(MAIN_SESSION_KEY)
  }

  async function patchSessionModel(model?: string | null): Promise<void> {
    const client = connectedClient()
    const key = activeSessionKey.value
    if (!client || key === null) return
    try {
      await client.request('sessions.patch', { key, model: model ?? null })
      sessions.value = sessions.value.map((row) => (row.key === key ? { ...row, model: model ?? null } : row))
    } catch (failure) {
      const chat = await storeLinks().chat()
      if (chat) chat.lastError = `切换模型失败：${gatewayErrorText(failure)}`
    }
  }

  /** A new conversation: the gateway creates the session when the first message reaches this key. */
  async function startNewChat(): Promise<void> {
    await selectSession(crypto.randomUUID())
  }

  async function cycleSession(step: 1 | -1): Promise<void> {
    const target = sessionCycleTarget(sessions.value, activeSessionKey.value, step)
    if (target !== null) await selectSession(target)
  }

  return {
    sessions,
    allSessions,
    loading,
    error,
    activeSessionKey,
    activeSession,
    refresh,
    selectSession,
    closeSession,
    patchSessionModel,
    startNewChat,
    cycleSession,
  }
})

export type SessionStore = ReturnType<typeof useSessionStore>
