// The session store's connected side: the gateway's sessions list, checked and arranged into the rows the
// page shows. Loads with the gateway client (stores/connectionParts); the session store's refresh() hands
// over to it.
//
// Used by other code:
//   fetchSessionsList(client, visibleRows) -> true when it changed the active session (on the active pinia)
import type { GatewayClient } from '../lib/gateway/client'
import { gatewayErrorText } from '../lib/gateway/errors'
import { checkSessionsList } from '../lib/gateway/frames'
import { MAIN_SESSION_KEY, endedSuffix, stripEndedSuffix } from '../lib/sessionDisplay'
import { uiText } from '../lib/uiText'
import { mainRow, useSessionStore, type SessionRow } from './session'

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

/** `visibleRows` leaves out the sessions the user closed (the store keeps which and when). */
export async function fetchSessionsList(
  client: GatewayClient,
  visibleRows: (rows: SessionRow[]) => SessionRow[],
): Promise<boolean> {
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
    const visible = arrange(visibleRows(listed), previousKey, previous)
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
