// Store `chat`: the active session's messages, the user's sends, the agent's run while its reply streams
// in, aborts and the composer's draft (its files are in stores/composer; other sessions' activity is in
// stores/backgroundActivity). The gateway is the only source of stored messages: a streamed reply
// is shown as a growing text and replaced by the reloaded history when the run ends.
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
import { computed, nextTick, ref, shallowRef } from 'vue'
import * as v from 'valibot'
import { NotChatImageAttachmentError, buildChatImageAttachment, type ChatAttachment } from '../lib/chat/attachments'
import { chatListText, chatMessageKey, toChatLine, type ChatLine } from '../lib/chat/chatLine'
import { isOptimisticMessage, mergeOptimisticMessages, type OptimisticMessage } from '../lib/chat/optimistic'
import { optimisticMessageText, outgoingMessageText, type NonImageFile } from '../lib/chat/outgoing'
import { applyChatEvent, clearedRun, stoppedRun, withEndedRuns, type RunState } from '../lib/chat/runState'
import { sortChatMessages } from '../lib/chat/timestamps'
import { nativeErrorText } from '../lib/desktop/errors'
import { gatewayDebugLog } from '../lib/gateway/debug'
import { generateRequestId } from '../lib/gateway/requestId'
import { gatewayErrorText } from '../lib/gateway/errors'
import {
  ChatEventPayloadSchema,
  ChatHistoryPayloadSchema,
  formatSchemaIssues,
  type ChatEventPayload,
  type GatewayEventFrame,
} from '../lib/gateway/frames'
import { uiText } from '../lib/uiText'
import { useBackgroundActivityStore } from './backgroundActivity'
import { useComposerStore } from './composer'
import { useGatewayStore } from './gateway'
import { useMessageListViewStore } from './messageListView'
import { useSessionStore } from './session'
import { sessionKeysMatch } from '../lib/sessionDisplay'
import { agentEventNeedsHistorySync, agentEventSessionKey } from '../lib/chat/agentEvent'
import { useSessionSwitchStore } from './sessionSwitch'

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

  const messageLines = computed<ChatLine[]>(() =>
    messages.value.map((message, index) => ({ ...toChatLine(message), key: chatMessageKey(message, index) })),
  )
  const streamingLine = computed<ChatLine | null>(() => {
    if (runId.value === null) return null
    const text = streamText.value ?? ''
    const line: ChatLine =
      text.trim() !== ''
        ? { role: 'assistant', text, listText: chatListText(text) }
        : { role: 'assistant', text: uiText('shell.streaming'), listText: uiText('shell.streaming') }
    return { ...line, streaming: true, key: 'streaming' }
  })

  let pendingHistorySync: string | null = null
  let debounceTimer: ReturnType<typeof setTimeout> | null = null
  let lastSchemaMissReloadAt = -Infinity
  let lastForeignSessionRefreshAt = -Infinity
  // Raised whenever a run begins, so that work started before it can tell that it is stale.
  let runEpoch = 0
  let endedRunIds: readonly string[] = []
  // Attachments are built before `sending` is set; a second press meanwhile must not send twice.
  let preparingSend = false
  let nonSilentLoads = 0
  let historyError: string | null = null
  let autoSwitch: { key: string; done: Promise<void> } | null = null

  function connectedClient() {
    const client = useGatewayStore().client
    return client?.connected ? client : null
  }

  function activeKey(): string | null {
    return useSessionStore().activeSessionKey
  }

  function composerIdle(): boolean {
    return !sending.value && runId.value === null && (streamText.value ?? '').trim() === ''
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

  function adopt(next: RunState): void {
    runId.value = next.runId
    streamText.value = next.streamText
    runStartedAtMs.value = next.runStartedAtMs
    lastDeltaAtMs.value = next.lastDeltaAtMs
    lastCompletedRunDurationMs.value = next.lastCompletedRunDurationMs
    lastCompletedRunAtMs.value = next.lastCompletedRunAtMs
    lastCompletedRunStopped.value = next.lastCompletedRunStopped
    endedRunIds = next.endedRunIds
  }

  function clearRunState(): void {
    adopt(clearedRun(runState()))
  }

  function beginRun(id: string): void {
    runEpoch += 1
    runId.value = id
  }

  /** Work that started before the current run began must not end that run. */
  function clearRunStateUnlessNewer(epoch: number): void {
    if (epoch !== runEpoch && (sending.value || runId.value !== null)) return
    clearRunState()
  }

  async function loadHistory(options: { silent?: boolean } = {}): Promise<void> {
    const silent = options.silent === true
    if (silent && (sending.value || runId.value !== null)) {
      pendingHistorySync = 'loadHistory-silent'
      return
    }
    const client = connectedClient()
    const key = activeKey()
    if (!client || key === null) {
      messages.value = []
      clearRunState()
      return
    }
    if (!silent) {
      nonSilentLoads += 1
      historyLoading.value = true
    }
    // A silent reload often follows a run's error or a failed send at once; it clears only its own
    // earlier failure, so their texts stay readable.
    if (!silent || lastError.value === historyError) lastError.value = null
    const epoch = runEpoch
    try {
      const payload = await client.request('chat.history', { sessionKey: key, limit: HISTORY_LIMIT })
      // A load for a session the user has left meanwhile: the newer session's load owns the list.
      if (key !== activeKey()) return
      const checked = v.safeParse(ChatHistoryPayloadSchema, payload)
      if (!checked.success) {
        lastError.value = historyError = `${uiText('shell.historyFormatError')}${formatSchemaIssues(checked.issues)}`
        messages.value = []
        clearRunStateUnlessNewer(epoch)
        return
      }
      messages.value = mergeOptimisticMessages(sortChatMessages(checked.output.messages ?? []), messages.value)
      clearRunStateUnlessNewer(epoch)
    } catch (error) {
      if (key === activeKey()) lastError.value = historyError = gatewayErrorText(error)
    } finally {
      if (!silent) {
        nonSilentLoads -= 1
        historyLoading.value = nonSilentLoads > 0
      }
    }
  }

  function flushPendingHistorySync(reason: string): void {
    if (pendingHistorySync === null || sending.value || runId.value !== null) return
    gatewayDebugLog('flush deferred history sync', { reason, source: pendingHistorySync })
    pendingHistorySync = null
    void loadHistory({ silent: true })
  }

  function scheduleDebouncedSilentHistoryFromGateway(source: string): void {
    if (debounceTimer !== null) clearTimeout(debounceTimer)
    debounceTimer = setTimeout(() => {
      debounceTimer = null
      if (sending.value || runId.value !== null) pendingHistorySync = source
      else void loadHistory({ silent: true })
    }, SILENT_HISTORY_DEBOUNCE_MS)
  }

  async function sendMessage(): Promise<void> {
    const client = connectedClient()
    const typed = draft.value
    const trimmed = typed.trim()
    const composer = useComposerStore()
    const included = composer.pendingComposerFiles.filter((entry) => entry.includeInSend)
    if (!client || sending.value || runId.value !== null || preparingSend) return
    if (trimmed === '' && included.length === 0) return

    const images: ChatAttachment[] = []
    const nonImageFiles: NonImageFile[] = []
    preparingSend = true
    let key: string
    try {
      key = activeKey() ?? (await useSessionSwitchStore().sessionForSend())
      for (const entry of included) {
        try {
          images.push(await buildChatImageAttachment(entry.file))
        } catch (error) {
          if (!(error instanceof NotChatImageAttachmentError)) {
            lastError.value = nativeErrorText(error)
            return
          }
          nonImageFiles.push({ name: entry.file.name, type: entry.file.type })
        }
      }
    } finally {
      preparingSend = false
    }
    // Saving attachments takes a while: the user may have switched sessions or lost the gateway.
    if (!client.connected || activeKey() !== key || sending.value || runId.value !== null) return
    const text = outgoingMessageText(trimmed, nonImageFiles, images)
    if (text.trim() === '') return

    sending.value = true
    lastError.value = null
    const idempotencyKey = generateRequestId()
    beginRun(idempotencyKey)
    runStartedAtMs.value = Date.now()
    lastDeltaAtMs.value = null
    streamText.value = null
    draft.value = ''
    const optimistic: OptimisticMessage = {
      role: 'user',
      text: optimisticMessageText(
        trimmed,
        images.length > 0,
        included.map((entry) => entry.file.name),
      ),
      timestamp: Date.now(),
      _tolvaneOptimistic: idempotencyKey,
    }
    messages.value = [...messages.value, optimistic]
    try {
      useMessageListViewStore().setFollowLatest(true)
      await nextTick()
      const params: Record<string, unknown> = { sessionKey: key, message: text, deliver: false, idempotencyKey }
      if (images.length > 0) params.attachments = images
      await client.request('chat.send', params)
      composer.releasePendingFiles(new Set(included.map((entry) => entry.id)))
    } catch (error) {
      messages.value = messages.value.filter(
        (message) => !(isOptimisticMessage(message) && message._tolvaneOptimistic === idempotencyKey),
      )
      clearRunState()
      lastError.value = gatewayErrorText(error)
      // The text would otherwise be lost; whatever the user typed since takes precedence.
      if (draft.value.trim() === '') draft.value = typed
    } finally {
      sending.value = false
      flushPendingHistorySync('sendMessage.finally')
    }
  }

  async function abortIfStreaming(): Promise<void> {
    const client = connectedClient()
    const key = activeKey()
    if (!client || key === null) return
    const epoch = runEpoch
    const params: Record<string, unknown> = { sessionKey: key }
    if (runId.value !== null) params.runId = runId.value
    try {
      await client.request('chat.abort', params)
    } catch {
      // The run may already be over; the `aborted` event or the next reload settles the state.
    }
    // The gateway's `aborted` event usually came first and ended the run already.
    if (epoch === runEpoch && runId.value !== null) adopt(stoppedRun(runState(), Date.now()))
    else {
      endedRunIds = withEndedRuns(runState(), runId.value).endedRunIds
      clearRunStateUnlessNewer(epoch)
    }
  }

  function schemaMissFallback(payload: unknown, issues: Parameters<typeof formatSchemaIssues>[0]): void {
    const sessionKey =
      typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>).sessionKey : undefined
    if (typeof sessionKey !== 'string' || !sessionKeysMatch(sessionKey, activeKey() ?? '')) return
    const now = Date.now()
    if (now - lastSchemaMissReloadAt < SCHEMA_MISS_RELOAD_MIN_MS) return
    lastSchemaMissReloadAt = now
    console.warn('[tolvane] chat event payload skipped by schema, history fallback:', formatSchemaIssues(issues))
    void loadHistory({ silent: true })
  }

  function applyRunEvent(payload: ChatEventPayload): void {
    const step = applyChatEvent(runState(), payload, Date.now())
    if (step.began) runEpoch += 1
    adopt(step.state)
    if (step.reloadHistory) {
      pendingHistorySync = null
      void loadHistory({ silent: true })
    }
    if (step.error !== undefined) {
      lastError.value = step.error
      flushPendingHistorySync('chat.error')
    }
  }

  /** Events of a session the user is not looking at: follow it while idle, else only refresh the list. */
  async function applyForeignSessionEvent(payload: ChatEventPayload): Promise<void> {
    const key = payload.sessionKey
    const switcher = useSessionSwitchStore()
    if (autoSwitch?.key === key) {
      await autoSwitch.done
    } else if (composerIdle()) {
      const done = switcher.selectSession(key)
      autoSwitch = { key, done }
      try {
        await done
      } finally {
        if (autoSwitch?.done === done) autoSwitch = null
      }
    } else {
      const now = Date.now()
      if (now - lastForeignSessionRefreshAt >= FOREIGN_SESSION_REFRESH_MIN_MS) {
        lastForeignSessionRefreshAt = now
        await switcher.refreshSessions()
      }
      return
    }
    if (sessionKeysMatch(activeKey() ?? '', key)) applyRunEvent(payload)
  }

  function handleGatewayEvent(frame: GatewayEventFrame): Promise<void> | undefined {
    if (frame.event !== 'chat') return undefined
    const checked = v.safeParse(ChatEventPayloadSchema, frame.payload)
    if (!checked.success) {
      schemaMissFallback(frame.payload, checked.issues)
      return undefined
    }
    const payload = checked.output
    const logFailure = (error: unknown) => console.error('[tolvane] handleGatewayEvent async error', error)
    // The active session's events are applied at once, so they keep their arrival order.
    if (!sessionKeysMatch(payload.sessionKey, activeKey() ?? '')) return applyForeignSessionEvent(payload).catch(logFailure)
    try {
      applyRunEvent(payload)
    } catch (error) {
      logFailure(error)
    }
    return undefined
  }

  function showError(text: string): void {
    lastError.value = text
  }

  /** Another session's activity is marked (and followed when the view is idle); the active one syncs. */
  async function handleAgentEvent(payload: unknown): Promise<void> {
    const sessionKey = agentEventSessionKey(payload)
    if (sessionKey === undefined) return
    if (!sessionKeysMatch(sessionKey, activeKey() ?? '')) {
      const activity = useBackgroundActivityStore()
      const wasQuiet = !activity.flashingSessionKeys.includes(sessionKey)
      activity.noteBackgroundAgentActivity(sessionKey)
      if (wasQuiet && composerIdle()) {
        gatewayDebugLog('agent event of a new background session, composer idle → selectSession', { sessionKey })
        await useSessionSwitchStore().selectSession(sessionKey)
      }
      return
    }
    if (!agentEventNeedsHistorySync(payload)) return
    scheduleDebouncedSilentHistoryFromGateway('agent')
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
