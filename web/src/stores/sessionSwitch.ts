// Store `sessionSwitch`: moving the view from one session to another. The session store holds only the
// list and the active key; the steps that follow a switch (tool timeline, a streaming run, the message
// list, the history) belong to the chat side and happen here, in this order.
//
// Used by other code:
//   useSessionSwitchStore(): selectSession(key), closeSession(key), startNewChat() (the frame's button, the
//     tray's `new_chat`), cycleSession(+1 | -1) (Ctrl+Tab), refreshSessions() -> switched, syncSessions()
//     (the list, then the history), sessionForSend() -> the key a send goes to, patchSessionModel(model)
import { defineStore } from 'pinia'
import { uiText } from '../lib/uiText'
import { MAIN_SESSION_KEY, canonicalSessionKey, sessionCycleTarget, sessionKeysMatch } from '../lib/sessionDisplay'
import { useChatStore } from './chat'
import { useGatewayStore } from './gateway'
import { useMessageListViewStore } from './messageListView'
import { useSessionStore } from './session'
import { useToolTimelineStore } from './toolTimeline'

export const useSessionSwitchStore = defineStore('sessionSwitch', () => {
  async function selectSession(key: string): Promise<void> {
    const session = useSessionStore()
    if (key.trim() === '' || sessionKeysMatch(key, session.activeSessionKey ?? '')) return
    useToolTimelineStore().clear()
    // Aborts the run of the session being left, so it goes before the key changes.
    await useChatStore().abortIfStreaming()
    useMessageListViewStore().resetForNewSession()
    session.activate(key)
    await useChatStore().loadHistory()
  }

  async function closeSession(key: string): Promise<void> {
    const session = useSessionStore()
    if (session.hideSession(key) && session.activeSessionKey === key) await selectSession(MAIN_SESSION_KEY)
  }

  /**
   * A new conversation: the gateway creates the session when the first message reaches this key, and
   * names it in this form in its events.
   */
  async function startNewChat(): Promise<void> {
    await selectSession(canonicalSessionKey(crypto.randomUUID()))
  }

  async function cycleSession(step: 1 | -1): Promise<void> {
    const session = useSessionStore()
    const target = sessionCycleTarget(session.sessions, session.activeSessionKey, step)
    if (target !== null) await selectSession(target)
  }

  /** The list again; a list that moved the active session loads that session's history. */
  async function refreshSessions(): Promise<boolean> {
    const switched = await useSessionStore().refresh()
    if (switched) await useChatStore().loadHistory()
    return switched
  }

  /** The list and, when the active session stayed, its history without the loading state. */
  async function syncSessions(): Promise<void> {
    if (!(await refreshSessions())) await useChatStore().loadHistory({ silent: true })
  }

  /**
   * The session a send goes to. Right after connecting the list may not have arrived: the send waits for
   * it, and when none comes it goes to the gateway's main session from its hello.
   */
  async function sessionForSend(): Promise<string> {
    const session = useSessionStore()
    if (session.activeSessionKey === null) await session.listed()
    if (session.activeSessionKey === null) await refreshSessions()
    const key = session.activeSessionKey
    if (key !== null) return key
    const main = useGatewayStore().mainSessionKey ?? MAIN_SESSION_KEY
    session.activate(main)
    return main
  }

  async function patchSessionModel(model?: string | null): Promise<void> {
    const failure = await useSessionStore().patchSessionModel(model)
    if (failure !== null) useChatStore().lastError = `${uiText('shell.modelSwitchFailed')}${failure}`
  }

  return {
    selectSession,
    closeSession,
    startNewChat,
    cycleSession,
    refreshSessions,
    syncSessions,
    sessionForSend,
    patchSessionModel,
  }
})
