// Store `session`: the gateway's sessions and the one the user is looking at.
//
// Used by other code:
//   useSessionStore(): sessions, allSessions, loading, error, activeSessionKey, activeSession;
//     refresh() -> true when it changed the active session, listed() (waits for a list in flight),
//     activate(key), hideSession(key) -> whether it hid one, patchSessionModel(model | null) -> failure text
//   SessionRow, MAIN_SESSION_KEY; display helpers are in lib/sessionDisplay
// Moving the view to another session (history, aborts, tool timeline, message list) is the chat side's
// work: stores/sessionSwitch.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { gatewayErrorText } from '../lib/gateway/errors'
import { MAIN_SESSION_KEY, endedSuffix, stripEndedSuffix } from '../lib/sessionDisplay'
import { uiText } from '../lib/uiText'
import { loadedConnectionParts } from './connectionParts'
import { useGatewayStore } from './gateway'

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
  let inFlight: Promise<boolean> | null = null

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

  /** Resolves once the list request in flight (if any) has been answered. */
  async function listed(): Promise<void> {
    await inFlight?.catch(() => false)
  }

  function refresh(): Promise<boolean> {
    const request = fetchList()
    inFlight = request
    void request.finally(() => {
      if (inFlight === request) inFlight = null
    })
    return request
  }

  async function fetchList(): Promise<boolean> {
    const client = connectedClient()
    // The list's check loads with the client (stores/connectionParts).
    const parts = loadedConnectionParts()
    if (!client || parts === null) return false
    loading.value = true
    error.value = null
    const previous = [...sessions.value]
    const previousKey = activeSessionKey.value
    let switched = false
    try {
      const payload = await client.request('sessions.list', { includeGlobal: true, includeUnknown: true })
      const checked = parts.frames.checkSessionsList(payload)
      if ('issues' in checked) {
        error.value = `${uiText('shell.sessionsFormatError')}${checked.issues}`
        sessions.value = []
        allSessions.value = []
        return false
      }
      const listed = (checked.list.sessions ?? []) as SessionRow[]
      const visible = arrange(visibleRows(listed), previousKey, previous)
      sessions.value = visible
      allSessions.value = arrange(listed, previousKey, previous)
      const active = activeSessionKey.value
      if (visible.length > 0 && (active === null || !visible.some((row) => row.key === active))) {
        activeSessionKey.value = visible.some((row) => row.key === MAIN_SESSION_KEY)
          ? MAIN_SESSION_KEY
          : (visible[0]?.key ?? null)
      }
      switched = activeSessionKey.value !== previousKey
    } catch (failure) {
      error.value = gatewayErrorText(failure)
    } finally {
      loading.value = false
    }
    return switched
  }

  function activate(key: string): void {
    activeSessionKey.value = key
  }

  /** Hides a session until it shows newer activity; main is never hidden. */
  function hideSession(key: string): boolean {
    if (!key || key === MAIN_SESSION_KEY) return false
    closedSessionAt.set(key, Date.now())
    const remaining = sessions.value.filter((row) => row.key !== key)
    sessions.value = remaining.some((row) => row.key === MAIN_SESSION_KEY) ? remaining : [mainRow(), ...remaining]
    return true
  }

  /** Null when the gateway took the model, else the text of its failure. */
  async function patchSessionModel(model?: string | null): Promise<string | null> {
    const client = connectedClient()
    const key = activeSessionKey.value
    if (!client || key === null) return null
    try {
      await client.request('sessions.patch', { key, model: model ?? null })
      sessions.value = sessions.value.map((row) => (row.key === key ? { ...row, model: model ?? null } : row))
      return null
    } catch (failure) {
      return gatewayErrorText(failure)
    }
  }

  return {
    sessions,
    allSessions,
    loading,
    error,
    activeSessionKey,
    activeSession,
    refresh,
    listed,
    activate,
    hideSession,
    patchSessionModel,
  }
})

export type SessionStore = ReturnType<typeof useSessionStore>
