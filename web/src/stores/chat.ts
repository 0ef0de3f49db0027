// Store `chat`: what the page shows of the active session: its messages, the user's send while it goes
// out, the agent's run while its reply streams in, the composer's draft and the chat's error line (the
// composer's files are in stores/composer; other sessions' activity is in stores/backgroundActivity).
// The gateway is the only source of stored messages: a streamed reply is shown as a growing text and
// replaced by the reloaded history when the run ends.
//
// State and its mutations only; the run's state machine steps are decided in lib/chat/runState. What the
// gateway drives (history loads, sends, aborts, events) is done by stores/connected/chatRun and chatSend,
// which load with the gateway client and change this state through the mutations below; the user's
// actions are in src/connected.ts, and the lines the message list draws in composables/useChatLines.
//
// Used by other code:
//   useChatStore(): messages, historyLoading, sending, streamText, runId, runStartedAtMs, lastDeltaAtMs,
//     lastCompletedRunDurationMs, lastCompletedRunAtMs, lastCompletedRunStopped, draft, lastError,
//     agentBusy, composerPhase; showError(text | null), runState(), adoptRun(state, began?), runEpoch(),
//     setHistory(messages), setHistoryLoading(flag), beginSend(optimistic), failSend(id, typed), endSend()
//
// `draft` is the composer's text (bind it with v-model). A failed send puts the sent text back into it
// when the user has not typed anything new meanwhile.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { OptimisticMessage } from '../lib/chat/optimistic'
import type { RunState } from '../lib/chat/runState'

export type ComposerPhase = 'idle' | 'sending' | 'waiting' | 'streaming'

export const useChatStore = defineStore('chat', () => {
  // Replaced as a whole, never mutated in place: histories are large and need no deep tracking.
  const messages = shallowRef<unknown[]>([])
  const historyLoading = ref(false)
  const sending = ref(false)
  const streamText = ref<string | null>(null)
  const runId = ref<string | null>(null)
  const runStartedAtMs = ref<number | null>(null)
  const lastDeltaAtMs = ref<number | null>(null)
  const lastCompletedRunDurationMs = ref<number | null>(null)
  const lastCompletedRunAtMs = ref<number | null>(null)
  const lastCompletedRunStopped = ref(false)
  const draft = ref('')
  const lastError = ref<string | null>(null)
  // What the page does not show of the run: the runs that ended (their late deltas are ignored), and a
  // count raised whenever a run begins, so that work started before it can tell that it is stale.
  let endedRunIds: readonly string[] = []
  let epoch = 0

  const agentBusy = computed(() => sending.value || runId.value !== null)
  const composerPhase = computed<ComposerPhase>(() => {
    if (sending.value) return 'sending'
    if (runId.value === null) return 'idle'
    return (streamText.value ?? '').trim() !== '' ? 'streaming' : 'waiting'
  })

  /** The chat's error line; null clears it. */
  function showError(text: string | null): void {
    lastError.value = text
  }

  function runState(): RunState {
    return {
      runId: runId.value,
      streamText: streamText.value,
      runStartedAtMs: runStartedAtMs.value,
      lastDeltaAtMs: lastDeltaAtMs.value,
      lastCompletedRunDurationMs: lastCompletedRunDurationMs.value,
      lastCompletedRunAtMs: lastCompletedRunAtMs.value,
      lastCompletedRunStopped: lastCompletedRunStopped.value,
      endedRunIds,
    }
  }

  /** The run's next state; `began` when a run began with it. */
  function adoptRun(next: RunState, began = false): void {
    if (began) epoch += 1
    runId.value = next.runId
    streamText.value = next.streamText
    runStartedAtMs.value = next.runStartedAtMs
    lastDeltaAtMs.value = next.lastDeltaAtMs
    lastCompletedRunDurationMs.value = next.lastCompletedRunDurationMs
    lastCompletedRunAtMs.value = next.lastCompletedRunAtMs
    lastCompletedRunStopped.value = next.lastCompletedRunStopped
    endedRunIds = next.endedRunIds
  }

  function runEpoch(): number {
    return epoch
  }

  function setHistory(list: unknown[]): void {
    messages.value = list
  }

  function setHistoryLoading(loading: boolean): void {
    historyLoading.value = loading
  }

  /** The user's message goes out: shown at once, and the run it starts is named by its idempotency key. */
  function beginSend(optimistic: OptimisticMessage): void {
    sending.value = true
    lastError.value = null
    epoch += 1
    runId.value = optimistic._tolvaneOptimistic
    runStartedAtMs.value = optimistic.timestamp
    lastDeltaAtMs.value = null
    streamText.value = null
    draft.value = ''
    messages.value = [...messages.value, optimistic]
  }

  /** The send failed: its message goes, and its text comes back unless the user typed something since. */
  function failSend(id: string, typed: string): void {
    messages.value = messages.value.filter(
      (message) => (message as Partial<OptimisticMessage> | null)?._tolvaneOptimistic !== id,
    )
    if (draft.value.trim() === '') draft.value = typed
  }

  function endSend(): void {
    sending.value = false
  }

  return {
    messages,
    historyLoading,
    sending,
    streamText,
    runId,
    runStartedAtMs,
    lastDeltaAtMs,
    lastCompletedRunDurationMs,
    lastCompletedRunAtMs,
    lastCompletedRunStopped,
    draft,
    lastError,
    agentBusy,
    composerPhase,
    showError,
    runState,
    adoptRun,
    runEpoch,
    setHistory,
    setHistoryLoading,
    beginSend,
    failSend,
    endSend,
  }
})

export type ChatStore = ReturnType<typeof useChatStore>
