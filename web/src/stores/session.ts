// Store `session`: the gateway's sessions and the one the user is looking at.
//
// Used by other code:
//   useSessionStore(): sessions, allSessions, loading, error, activeSessionKey, activeSession;
//     activate(key), hideSession(key) -> whether it hid one, visibleRows(rows) (without the hidden ones),
//     patchSessionModel(model | null) -> failure text
//   SessionRow, MAIN_SESSION_KEY; display helpers are in lib/sessionDisplay
// Fetching the list is the connected side's work (stores/connected/sessionList); moving the view to
// another session (history, aborts, tool timeline, message list) is stores/connected/sessionSwitch's.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { gatewayErrorText } from '../lib/gateway/errors'
import { MAIN_SESSION_KEY } from '../lib/sessionDisplay'
import { connectedClient } from './gateway'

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

export function mainRow(): SessionRow {
  return { key: MAIN_SESSION_KEY, label: 'main' }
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
    activate,
    hideSession,
    visibleRows,
    patchSessionModel,
  }
})

export type SessionStore = ReturnType<typeof useSessionStore>
