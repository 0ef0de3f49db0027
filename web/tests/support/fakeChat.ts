// A chat store with the members the conversation components read, and recorded actions. Tests swap it in
// with vi.mock('…/stores/chat', () => import('…/support/fakeChat')).
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { vi } from 'vitest'
import type { ChatLine } from '../../src/lib/chat/chatLine'

export interface PendingComposerFile {
  id: string
  file: File
  objectUrl: string
  includeInSend: boolean
}

/** The store's actions report here (the store wraps its own functions, so spies live outside it). */
export const fakeChatActions = {
  sendMessage: vi.fn(async () => {}),
  abortIfStreaming: vi.fn(async () => {}),
  addPendingComposerFiles: vi.fn((_files: File[]) => {}),
}

export function resetFakeChatActions(): void {
  for (const action of Object.values(fakeChatActions)) action.mockReset()
}

export const useChatStore = defineStore('chat', () => {
  const messages = shallowRef<unknown[]>([])
  const messageLines = shallowRef<ChatLine[]>([])
  const streamingLine = shallowRef<ChatLine | null>(null)
  const historyLoading = ref(false)
  const sending = ref(false)
  const streamText = ref<string | null>(null)
  const runId = ref<string | null>(null)
  const draft = ref('')
  const lastError = ref<string | null>(null)
  const pendingComposerFiles = ref<PendingComposerFile[]>([])
  const flashingSessionKeys = ref<string[]>([])
  const agentBusy = computed(() => sending.value || runId.value !== null)

  let nextId = 0
  const sendMessage = () => fakeChatActions.sendMessage()
  const abortIfStreaming = () => fakeChatActions.abortIfStreaming()
  function addPendingComposerFiles(files: Iterable<File>): void {
    const list = [...files]
    fakeChatActions.addPendingComposerFiles(list)
    for (const file of list) {
      nextId += 1
      pendingComposerFiles.value = [
        ...pendingComposerFiles.value,
        { id: `f${nextId}`, file, objectUrl: `blob:http://127.0.0.1/f${nextId}`, includeInSend: true },
      ]
    }
  }
  function setPendingIncludeInSend(id: string, flag: boolean): void {
    const entry = pendingComposerFiles.value.find((candidate) => candidate.id === id)
    if (entry) entry.includeInSend = flag
  }
  function removePendingComposerFile(id: string): void {
    pendingComposerFiles.value = pendingComposerFiles.value.filter((entry) => entry.id !== id)
  }

  return {
    messages,
    messageLines,
    streamingLine,
    historyLoading,
    sending,
    streamText,
    runId,
    draft,
    lastError,
    pendingComposerFiles,
    flashingSessionKeys,
    agentBusy,
    sendMessage,
    abortIfStreaming,
    addPendingComposerFiles,
    setPendingIncludeInSend,
    removePendingComposerFile,
  }
})
