// Store `chatRun`: the chat store's connected side for the agent's run and the history. It keeps the run's
// private bookkeeping (which runs ended, whether work is stale, history loads held back while a run is
// on) and writes what the page shows into the chat store. Loads with the gateway client (src/connected).
//
// Used by other code:
//   useChatRunStore(): loadHistory({silent}), flushPendingHistorySync(reason),
//     scheduleDebouncedSilentHistoryFromGateway(source), applyRunEvent(payload), runEpoch(), beginRun(id),
//     clearRunState(), clearRunStateUnlessNewer(epoch), endRunAsStopped(epoch)
import { defineStore } from 'pinia'
import * as v from 'valibot'
import { applyChatEvent, clearedRun, stoppedRun, withEndedRuns, type RunState } from '../../lib/chat/runState'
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
  // Raised whenever a run begins, so that work started before it can tell that it is stale.
  let epoch = 0
  let endedRunIds: readonly string[] = []
  let nonSilentLoads = 0
  let historyError: string | null = null

  function runState(): RunState {
    return {
      runId: chat.runId,
      streamText: chat.streamText,
      runStartedAtMs: chat.runStartedAtMs,
      lastDeltaAtMs: chat.lastDeltaAtMs,
      lastCompletedRunDurationMs: chat.lastCompletedRunDurationMs,
      lastCompletedRunAtMs: chat.lastCompletedRunAtMs,
      lastCompletedRunStopped: chat.lastCompletedRunStopped,
      endedRunIds,
    }
  }

  function adopt(next: RunState): void {
    chat.runId = next.runId
    chat.streamText = next.streamText
    chat.runStartedAtMs = next.runStartedAtMs
    chat.lastDeltaAtMs = next.lastDeltaAtMs
    chat.lastCompletedRunDurationMs = next.lastCompletedRunDurationMs
    chat.lastCompletedRunAtMs = next.lastCompletedRunAtMs
    chat.lastCompletedRunStopped = next.lastCompletedRunStopped
    endedRunIds = next.endedRunIds
  }

  function runEpoch(): number {
    return epoch
  }

  function clearRunState(): void {
    adopt(clearedRun(runState()))
  }

  function beginRun(id: string): void {
    epoch += 1
    chat.runId = id
  }

  /** Work that started before the current run began must not end that run. */
  function clearRunStateUnlessNewer(since: number): void {
    if (since !== epoch && chat.agentBusy) return
    clearRunState()
  }

  /** After the user's abort: the run ends as stopped, unless a newer run took its place meanwhile. */
  function endRunAsStopped(since: number): void {
    if (since === epoch && chat.runId !== null) adopt(stoppedRun(runState(), Date.now()))
    else {
      endedRunIds = withEndedRuns(runState(), chat.runId).endedRunIds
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
      chat.messages = []
      clearRunState()
      return
    }
    if (!silent) {
      nonSilentLoads += 1
      chat.historyLoading = true
    }
    // A silent reload often follows a run's error or a failed send at once; it clears only its own
    // earlier failure, so their texts stay readable.
    if (!silent || chat.lastError === historyError) chat.showError(null)
    const since = epoch
    try {
      const payload = await client.request('chat.history', { sessionKey: key, limit: HISTORY_LIMIT })
      // A load for a session the user has left meanwhile: the newer session's load owns the list.
      if (key !== activeKey()) return
      const checked = v.safeParse(ChatHistoryPayloadSchema, payload)
      if (!checked.success) {
        historyError = `${uiText('shell.historyFormatError')}${formatSchemaIssues(checked.issues)}`
        chat.showError(historyError)
        chat.messages = []
        clearRunStateUnlessNewer(since)
        return
      }
      chat.messages = mergeOptimisticMessages(sortChatMessages(checked.output.messages ?? []), chat.messages)
      clearRunStateUnlessNewer(since)
    } catch (error) {
      if (key !== activeKey()) return
      historyError = gatewayErrorText(error)
      chat.showError(historyError)
    } finally {
      if (!silent) {
        nonSilentLoads -= 1
        chat.historyLoading = nonSilentLoads > 0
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
    const step = applyChatEvent(runState(), payload, Date.now())
    if (step.began) epoch += 1
    adopt(step.state)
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
    runEpoch,
    beginRun,
    clearRunState,
    clearRunStateUnlessNewer,
    endRunAsStopped,
  }
})
