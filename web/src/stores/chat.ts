// Store `chat`: the active session's messages, the user's sends, the agent's run while its reply streams
// in, aborts and the composer's draft (its files are in stores/composer; other sessions' activity is in
// stores/backgroundActivity). The gateway is the only source of stored messages: a streamed reply
// is shown as a growing text and replaced by the reloaded history when the run ends.
//
// This store holds what the page shows. What the gateway drives (history loads, sends, aborts, events)
// lives in stores/chatRun, chatSend and chatEvents, which load with the gateway client: the first screen
// is drawn without them, and the actions here hand over to them once they are there.
//
// Used by other code:
//   useChatStore(): messages, historyLoading, sending, streamText, runId, runStartedAtMs, lastDeltaAtMs,
//     lastCompletedRunDurationMs, lastCompletedRunAtMs, lastCompletedRunStopped, draft, lastError,
//     agentBusy, composerPhase, messageLines, streamingLine;
//     loadHistory({silent}), sendMessage(), abortIfStreaming(), handleGatewayEvent(frame), handleAgentEvent(payload),
//     scheduleDebouncedSilentHistoryFromGateway(source), showError(text)
//
// For the message list: `messageLines` holds one ChatLine per stored message with a stable `key`, and is
// recomputed only when `messages` changes; `streamingLine` is the one line a delta changes. Rendering
// `[...messageLines, streamingLine]` with `line.key` as the row key keeps every stored row's props
// identical while a reply streams, so each delta re-renders that one row only.
//
// `draft` is the composer's text (bind it with v-model). A failed send puts the sent text back into it
// when the user has not typed anything new meanwhile. A send before the session list has arrived waits
// for it (stores/sessionSwitch sessionForSend), so it is never lost.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { ChatLine } from '../lib/chat/chatLine'
import type { GatewayEventFrame } from '../lib/gateway/frames'
import { uiText } from '../lib/uiText'
import { loadedConnectionParts } from './connectionParts'

export type ComposerPhase = 'idle' | 'sending' | 'waiting' | 'streaming'

export const HISTORY_LIMIT = 200
export const SILENT_HISTORY_DEBOUNCE_MS = 1500
export const SCHEMA_MISS_RELOAD_MIN_MS = 900
export const FOREIGN_SESSION_REFRESH_MIN_MS = 1500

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

  // Messages and runs come from the gateway only, and the reading of its messages (lib/chat/chatLine)
  // loads with the client: before it there is nothing to show.
  const messageLines = computed<ChatLine[]>(() => {
    const read = loadedConnectionParts()?.chatLine
    if (!read) return []
    return messages.value.map((message, index) => ({
      ...read.toChatLine(message),
      key: read.chatMessageKey(message, index),
    }))
  })
  const streamingLine = computed<ChatLine | null>(() => {
    const read = loadedConnectionParts()?.chatLine
    if (runId.value === null || !read) return null
    const text = streamText.value ?? ''
    const line: ChatLine =
      text.trim() !== ''
        ? { role: 'assistant', text, listText: read.chatListText(text) }
        : { role: 'assistant', text: uiText('shell.streaming'), listText: uiText('shell.streaming') }
    return { ...line, streaming: true, key: 'streaming' }
  })

  function connected() {
    return loadedConnectionParts()
  }

  // Until the first connect has loaded the connected side there is no client: a load shows no history, a
  // send leaves the draft as it is, and there is no run to stop and no event to handle.
  async function loadHistory(options: { silent?: boolean } = {}): Promise<void> {
    const parts = connected()
    if (parts) return parts.chatRun.useChatRunStore().loadHistory(options)
    messages.value = []
    runId.value = null
    streamText.value = null
    runStartedAtMs.value = null
    lastDeltaAtMs.value = null
  }

  async function sendMessage(): Promise<void> {
    await connected()?.chatSend.useChatSendStore().sendMessage()
  }

  async function abortIfStreaming(): Promise<void> {
    await connected()?.chatSend.useChatSendStore().abortIfStreaming()
  }

  function scheduleDebouncedSilentHistoryFromGateway(source: string): void {
    connected()?.chatRun.useChatRunStore().scheduleDebouncedSilentHistoryFromGateway(source)
  }

  function handleGatewayEvent(frame: GatewayEventFrame): Promise<void> | undefined {
    return connected()?.chatEvents.useChatEventsStore().handleGatewayEvent(frame)
  }

  async function handleAgentEvent(payload: unknown): Promise<void> {
    await connected()?.chatEvents.useChatEventsStore().handleAgentEvent(payload)
  }

  function showError(text: string): void {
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
    messageLines,
    streamingLine,
    loadHistory,
    sendMessage,
    abortIfStreaming,
    handleGatewayEvent,
    handleAgentEvent,
    scheduleDebouncedSilentHistoryFromGateway,
    showError,
  }
})

export type ChatStore = ReturnType<typeof useChatStore>
