// Store `sessionList`: the session store's connected side. It fetches the gateway's sessions list, checks
// it and arranges it into the rows the page shows, and loads the history when the list moved the active
// session. Loads with the gateway client (src/connected).
//
// Used by other code:
//   useSessionListStore(): refresh() -> true when it changed the active session, listed() (waits for a list
//     in flight), refreshSessions() -> switched (the list, then the history of a new active session),
//     syncSessions() (the list and, when the active session stayed, its history without the loading
//     state), sessionForSend() -> the key a send goes to
import { defineStore } from 'pinia'
import type { GatewayClient } from '../../lib/gateway/client'
import { gatewayErrorText } from '../../lib/gateway/errors'
import { checkSessionsList } from '../../lib/gateway/frames'
import { MAIN_SESSION_KEY, endedSuffix, stripEndedSuffix } from '../../lib/sessionDisplay'
import { uiText } from '../../lib/uiText'
import { connectedClient, useGatewayStore } from '../gateway'
import { mainRow, useSessionStore, type SessionRow } from '../session'
import { useChatRunStore } from './chatRun'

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

/** The session store's `visibleRows` leaves out the sessions the user closed. */
async function fetchSessionsList(client: GatewayClient): Promise<boolean> {
  const session = useSessionStore()
  session.loading = true
  session.error = null
  const previous = [...session.sessions]
  const previousKey = session.activeSessionKey
  let switched = false
  try {
    const payload = await client.request('sessions.list', { includeGlobal: true, includeUnknown: true })
    const checked = checkSessionsList(payload)
    if ('issues' in checked) {
      session.error = `${uiText('shell.sessionsFormatError')}${checked.issues}`
      session.sessions = []
      session.allSessions = []
      return false
    }
    const listed = (checked.list.sessions ?? []) as SessionRow[]
    const visible = arrange(session.visibleRows(listed), previousKey, previous)
    session.sessions = visible
    session.allSessions = arrange(listed, previousKey, previous)
    const active = session.activeSessionKey
    if (visible.length > 0 && (active === null || !visible.some((row) => row.key === active))) {
      session.activeSessionKey = visible.some((row) => row.key === MAIN_SESSION_KEY)
        ? MAIN_SESSION_KEY
        : (visible[0]?.key ?? null)
    }
    switched = session.activeSessionKey !== previousKey
  } catch (failure) {
    session.error = gatewayErrorText(failure)
  } finally {
    session.loading = false
  }
  return switched
}

export const useSessionListStore = defineStore('sessionList', () => {
  let inFlight: Promise<boolean> | null = null

  /** Resolves once the list request in flight (if any) has been answered. */
  async function listed(): Promise<void> {
    await inFlight?.catch(() => false)
  }

  function refresh(): Promise<boolean> {
    const client = connectedClient()
    const request = client ? fetchSessionsList(client) : Promise.resolve(false)
    inFlight = request
    void request.finally(() => {
      if (inFlight === request) inFlight = null
    })
    return request
  }

  async function refreshSessions(): Promise<boolean> {
    const switched = await refresh()
    if (switched) await useChatRunStore().loadHistory()
    return switched
  }

  async function syncSessions(): Promise<void> {
    if (!(await refreshSessions())) await useChatRunStore().loadHistory({ silent: true })
  }

  /**
   * The session a send goes to. Right after connecting the list may not have arrived: the send waits for
   * it, and when none comes it goes to the gateway's main session from its hello.
   */
  async function sessionForSend(): Promise<string> {
    const session = useSessionStore()
    if (session.activeSessionKey === null) await listed()
    if (session.activeSessionKey === null) await refreshSessions()
    const key = session.activeSessionKey
    if (key !== null) return key
    const main = useGatewayStore().mainSessionKey ?? MAIN_SESSION_KEY
    session.activate(main)
    return main
  }

  return { refresh, listed, refreshSessions, syncSessions, sessionForSend }
})
