// Store `sessionSwitch`: moving the view from one session to another. The session store holds only the
// list and the active key; the steps that follow a switch (tool timeline, a streaming run, the message
// list, the history) belong to the chat side and happen here, in this order. Loads with the gateway client;
// the user's actions in src/connected hand over to it.
//
// Used by other code:
//   useSessionSwitchStore(): selectSession(key), closeSession(key), startNewChat() (the frame's button, the
//     tray's `new_chat`), cycleSession(+1 | -1) (Ctrl+Tab), patchSessionModel(model)
import { defineStore } from 'pinia'
import { uiText } from '../../lib/uiText'
import { MAIN_SESSION_KEY, canonicalSessionKey, sessionCycleTarget, sessionKeysMatch } from '../../lib/sessionDisplay'
import { useChatStore } from '../chat'
import { useMessageListViewStore } from '../messageListView'
import { useSessionStore } from '../session'
import { useChatRunStore } from './chatRun'
import { useChatSendStore } from './chatSend'
import { useTimelineIngestStore } from './timelineIngest'

export const useSessionSwitchStore = defineStore('sessionSwitch', () => {
  async function selectSession(key: string): Promise<void> {
    const session = useSessionStore()
    if (key.trim() === '' || sessionKeysMatch(key, session.activeSessionKey ?? '')) return
    useTimelineIngestStore().clear()
    // Aborts the run of the session being left, so it goes before the key changes.
    await useChatSendStore().abortIfStreaming()
    useMessageListViewStore().resetForNewSession()
    session.activate(key)
    await useChatRunStore().loadHistory()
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

  async function patchSessionModel(model?: string | null): Promise<void> {
    const failure = await useSessionStore().patchSessionModel(model)
    if (failure !== null) useChatStore().showError(`${uiText('shell.modelSwitchFailed')}${failure}`)
  }

  return { selectSession, closeSession, startNewChat, cycleSession, patchSessionModel }
})
