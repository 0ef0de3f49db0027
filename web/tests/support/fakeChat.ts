// A chat store with the members the conversation components read, and recorded actions. Tests swap it in
// with vi.mock('…/stores/chat', () => import('…/support/fakeChat')). The type check at the end ties it to
// the real store: a member the real one lacks, or one of another type, fails `vue-tsc`.
import { defineStore, type StoreActions, type StoreGetters, type StoreState } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { vi } from 'vitest'
import type { ChatLine } from '../../src/lib/chat/chatLine'
import type { ChatStore } from '../../src/stores/chat'

/** The store's actions report here (the store wraps its own functions, so spies live outside it). */
export const fakeChatActions = {
  sendMessage: vi.fn(async () => {}),
  abortIfStreaming: vi.fn(async () => {}),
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
  const agentBusy = computed(() => sending.value || runId.value !== null)

  const sendMessage = () => fakeChatActions.sendMessage()
  const abortIfStreaming = () => fakeChatActions.abortIfStreaming()
  const showError = (text: string) => {
    lastError.value = text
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
    agentBusy,
    sendMessage,
    abortIfStreaming,
    showError,
  }
})

type FakeChatStore = ReturnType<typeof useChatStore>
type FakeMembers = StoreState<FakeChatStore> & StoreGetters<FakeChatStore> & StoreActions<FakeChatStore>
type MembersTheRealStoreLacks = Exclude<keyof FakeMembers, keyof ChatStore>
// Compile-time only: both fail the type check when the fake drifts from the real store.
export const fakeChatHasNoOwnMembers: [MembersTheRealStoreLacks] extends [never] ? true : MembersTheRealStoreLacks = true
export const fakeChatMembersFitTheRealStore = (fake: FakeMembers): Pick<ChatStore, keyof FakeMembers> => fake
