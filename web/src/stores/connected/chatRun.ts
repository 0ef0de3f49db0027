// Store `chatRun`: the chat store's connected side for the agent's run and the history. It loads the
// history, holds history loads back while a run is on, and steps the run the chat store holds through
// each chat event (lib/chat/runState decides, the chat store's mutations write). Loads with the gateway
// client (src/connected).
//
// Used by other code:
//   useChatRunStore(): loadHistory({silent}), flushPendingHistorySync(reason),
//     scheduleDebouncedSilentHistoryFromGateway(source), applyRunEvent(payload), clearRunState(),
//     clearRunStateUnlessNewer(epoch), endRunAsStopped(epoch)
import { defineStore } from 'pinia'
import * as v from 'valibot'
import { applyChatEvent, clearedRun, stoppedRun, withEndedRuns } from '../../lib/chat/runState'
import { mergeOptimisticMessages } from '../../lib/chat/optimistic'
import { sortChatMessages } from '../../lib/chat/timestamps'
import { gatewayDebugLog } from '../../lib/gateway/debug'
import { gatewayErrorText } from '../../lib/gateway/errors'
import { ChatHistoryPayloadSchema, formatSchemaIssues, type ChatEventPayload } from '../../lib/gateway/frames'
import { uiText } from '../../lib/uiText'
import { useChatStore } from '../chat'
import { connectedClient } from '../gateway'
import { useSessionStore } from '../session'

export const HISTORY_LIMIT = 200
export const SILENT_HISTORY_DEBOUNCE_MS = 1500

export function activeKey(): string | null {
  return useSessionStore().activeSessionKey
}

export const useChatRunStore = defineStore('chatRun', () => {
  const chat = useChatStore()
  let pendingHistorySync: string | null = null
  let debounceTimer: ReturnType<typeof setTimeout> | null = null
  let nonSilentLoads = 0
  let historyError: string | null = null

  function clearRunState(): void {
    chat.adoptRun(clearedRun(chat.runState()))
  }

  /** Work that started before the current run began must not end that run. */
  function clearRunStateUnlessNewer(since: number): void {
    if (since !== chat.runEpoch() && chat.agentBusy) return
    clearRunState()
  }

  /** After the user's abort: the run ends as stopped, unless a newer run took its place meanwhile. */
  function endRunAsStopped(since: number): void {
    if (since === chat.runEpoch() && chat.runId !== null) chat.adoptRun(stoppedRun(chat.runState(), Date.now()))
    else {
      chat.adoptRun(withEndedRuns(chat.runState(), chat.runId))
      clearRunStateUnlessNewer(since)
    }
  }

  async function loadHistory(options: { silent?: boolean } = {}): Promise<void> {
    const silent = options.silent === true
    if (silent && chat.agentBusy) {
      pendingHistorySync = 'loadHistory-silent'
      return
    }
    const client = connectedClient()
    const key = activeKey()
    if (!client || key === null) {
      chat.setHistory([])
      clearRunState()
      return
    }
    if (!silent) {
      nonSilentLoads += 1
      chat.setHistoryLoading(true)
    }
    // A silent reload often follows a run's error or a failed send at once; it clears only its own
    // earlier failure, so their texts stay readable.
    if (!silent || chat.lastError === historyError) chat.showError(null)
    const since = chat.runEpoch()
    try {
      const payload = await client.request('chat.history', { sessionKey: key, limit: HISTORY_LIMIT })
      // A load for a session the user has left meanwhile: the newer session's load owns the list.
      if (key !== activeKey()) return
      const checked = v.safeParse(ChatHistoryPayloadSchema, payload)
      if (!checked.success) {
        historyError = `${uiText('shell.historyFormatError')}${formatSchemaIssues(checked.issues)}`
        chat.showError(historyError)
        chat.setHistory([])
        clearRunStateUnlessNewer(since)
        return
      }
      chat.setHistory(mergeOptimisticMessages(sortChatMessages(checked.output.messages ?? []), chat.messages))
      clearRunStateUnlessNewer(since)
    } catch (error) {
      if (key !== activeKey()) return
      historyError = gatewayErrorText(error)
      chat.showError(historyError)
    } finally {
      if (!silent) {
        nonSilentLoads -= 1
        chat.setHistoryLoading(nonSilentLoads > 0)
      }
    }
  }

  function flushPendingHistorySync(reason: string): void {
    if (pendingHistorySync === null || chat.agentBusy) return
    gatewayDebugLog('flush deferred history sync', { reason, source: pendingHistorySync })
    pendingHistorySync = null
    void loadHistory({ silent: true })
  }

  function scheduleDebouncedSilentHistoryFromGateway(source: string): void {
    if (debounceTimer !== null) clearTimeout(debounceTimer)
    debounceTimer = setTimeout(() => {
      debounceTimer = null
      if (chat.agentBusy) pendingHistorySync = source
      else void loadHistory({ silent: true })
    }, SILENT_HISTORY_DEBOUNCE_MS)
  }

  /** One chat event of the active session, applied at once so that events keep their arrival order. */
  function applyRunEvent(payload: ChatEventPayload): void {
    const step = applyChatEvent(chat.runState(), payload, Date.now())
    chat.adoptRun(step.state, step.began === true)
    if (step.reloadHistory) {
      pendingHistorySync = null
      void loadHistory({ silent: true })
    }
    if (step.error !== undefined) {
      chat.showError(step.error)
      flushPendingHistorySync('chat.error')
    }
  }

  return {
    loadHistory,
    flushPendingHistorySync,
    scheduleDebouncedSilentHistoryFromGateway,
    applyRunEvent,
    clearRunState,
    clearRunStateUnlessNewer,
    endRunAsStopped,
  }
})
