// Store `chat`: what the page shows of the active session: its messages, the user's send while it goes
// out, the agent's run while its reply streams in, the composer's draft and the chat's error line (the
// composer's files are in stores/composer; other sessions' activity is in stores/backgroundActivity).
// The gateway is the only source of stored messages: a streamed reply is shown as a growing text and
// replaced by the reloaded history when the run ends.
//
// State only. What the gateway drives (history loads, sends, aborts, events) is written here by
// stores/connected/chatRun and chatSend, which load with the gateway client; the user's actions are in
// src/connected.ts, and the lines the message list draws in composables/useChatLines.
//
// Used by other code:
//   useChatStore(): messages, historyLoading, sending, streamText, runId, runStartedAtMs, lastDeltaAtMs,
//     lastCompletedRunDurationMs, lastCompletedRunAtMs, lastCompletedRunStopped, draft, lastError,
//     agentBusy, composerPhase; showError(text | null)
//
// `draft` is the composer's text (bind it with v-model). A failed send puts the sent text back into it
// when the user has not typed anything new meanwhile.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'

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
  }
})

export type ChatStore = ReturnType<typeof useChatStore>
