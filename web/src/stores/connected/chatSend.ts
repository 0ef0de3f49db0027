// Store `chatSend`: the chat store's connected side for the user's send and abort. Loads with the gateway
// client; the user's sendMessage() and abortRun() in src/connected hand over to it. A send before the
// session list has arrived waits for it (sessionList's sessionForSend), so it is never lost.
//
// Used by other code:
//   useChatSendStore(): sendMessage(), abortIfStreaming()
import { defineStore } from 'pinia'
import { nextTick } from 'vue'
import { NotChatImageAttachmentError, buildChatImageAttachment, type ChatAttachment } from '../../lib/chat/attachments'
import { optimisticMessageText, outgoingMessageText, type NonImageFile } from '../../lib/chat/outgoing'
import { nativeErrorText } from '../../lib/desktop/errors'
import { gatewayErrorText } from '../../lib/gateway/errors'
import { generateRequestId } from '../../lib/gateway/requestId'
import { useChatStore } from '../chat'
import { useComposerStore } from '../composer'
import { connectedClient } from '../gateway'
import { useMessageListViewStore } from '../messageListView'
import { activeKey, useChatRunStore } from './chatRun'
import { useSessionListStore } from './sessionList'

export const useChatSendStore = defineStore('chatSend', () => {
  const chat = useChatStore()
  const run = useChatRunStore()
  // Attachments are built before `sending` is set; a second press meanwhile must not send twice.
  let preparingSend = false

  async function sendMessage(): Promise<void> {
    const client = connectedClient()
    const typed = chat.draft
    const trimmed = typed.trim()
    const composer = useComposerStore()
    const included = composer.pendingComposerFiles.filter((entry) => entry.includeInSend)
    if (!client || chat.agentBusy || preparingSend) return
    if (trimmed === '' && included.length === 0) return

    const images: ChatAttachment[] = []
    const nonImageFiles: NonImageFile[] = []
    preparingSend = true
    let key: string
    try {
      key = activeKey() ?? (await useSessionListStore().sessionForSend())
      for (const entry of included) {
        try {
          images.push(await buildChatImageAttachment(entry.file))
        } catch (error) {
          if (!(error instanceof NotChatImageAttachmentError)) {
            chat.showError(nativeErrorText(error))
            return
          }
          nonImageFiles.push({ name: entry.file.name, type: entry.file.type })
        }
      }
    } finally {
      preparingSend = false
    }
    // Saving attachments takes a while: the user may have switched sessions or lost the gateway.
    if (!client.connected || activeKey() !== key || chat.agentBusy) return
    const text = outgoingMessageText(trimmed, nonImageFiles, images)
    if (text.trim() === '') return

    const idempotencyKey = generateRequestId()
    chat.beginSend({
      role: 'user',
      text: optimisticMessageText(
        trimmed,
        images.length > 0,
        included.map((entry) => entry.file.name),
      ),
      timestamp: Date.now(),
      _tolvaneOptimistic: idempotencyKey,
    })
    try {
      useMessageListViewStore().setFollowLatest(true)
      await nextTick()
      const params: Record<string, unknown> = { sessionKey: key, message: text, deliver: false, idempotencyKey }
      if (images.length > 0) params.attachments = images
      await client.request('chat.send', params)
      composer.releasePendingFiles(new Set(included.map((entry) => entry.id)))
    } catch (error) {
      chat.failSend(idempotencyKey, typed)
      run.clearRunState()
      chat.showError(gatewayErrorText(error))
    } finally {
      chat.endSend()
      run.flushPendingHistorySync('sendMessage.finally')
    }
  }

  async function abortIfStreaming(): Promise<void> {
    const client = connectedClient()
    const key = activeKey()
    if (!client || key === null) return
    const since = chat.runEpoch()
    const params: Record<string, unknown> = { sessionKey: key }
    if (chat.runId !== null) params.runId = chat.runId
    try {
      await client.request('chat.abort', params)
    } catch {
      // The run may already be over; the `aborted` event or the next reload settles the state.
    }
    // The gateway's `aborted` event usually came first and ended the run already.
    run.endRunAsStopped(since)
  }

  return { sendMessage, abortIfStreaming }
})
