// A chat store with the members the conversation components read, its lines, and the user's actions
// recorded. Tests swap them in with vi.mock('…/stores/chat', () => import('…/support/fakeChat')), the same
// for '…/composables/useChatLines', and vi.mock('…/connected', fakeConnected). The type check at the end
// ties the store to the real one: a member the real one lacks, or one of another type, fails `vue-tsc`.
import { defineStore, type StoreActions, type StoreGetters, type StoreState } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { vi } from 'vitest'
import type { ChatLine } from '../../src/lib/chat/chatLine'
import type { ChatStore } from '../../src/stores/chat'

/** The user's chat actions (src/connected) report here. */
export const fakeChatActions = {
  sendMessage: vi.fn(async () => {}),
  abortRun: vi.fn(async () => {}),
}

/** src/connected with the chat actions recorded instead of run. */
export async function fakeConnected(importOriginal: () => Promise<typeof import('../../src/connected')>) {
  return { ...(await importOriginal()), ...fakeChatActions }
}

/** What useChatLines() gives every component; tests set the lines directly. */
export const fakeChatLines = {
  messageLines: shallowRef<ChatLine[]>([]),
  streamingLine: shallowRef<ChatLine | null>(null),
}

export const useChatLines = () => fakeChatLines

export function resetFakeChatActions(): void {
  for (const action of Object.values(fakeChatActions)) action.mockReset()
}

export const useChatStore = defineStore('chat', () => {
  const messages = shallowRef<unknown[]>([])
  const historyLoading = ref(false)
  const sending = ref(false)
  const streamText = ref<string | null>(null)
  const runId = ref<string | null>(null)
  const draft = ref('')
  const lastError = ref<string | null>(null)
  const agentBusy = computed(() => sending.value || runId.value !== null)

  const showError = (text: string | null) => {
    lastError.value = text
  }
  return {
    messages,
    historyLoading,
    sending,
    streamText,
    runId,
    draft,
    lastError,
    agentBusy,
    showError,
  }
})

type FakeChatStore = ReturnType<typeof useChatStore>
type FakeMembers = StoreState<FakeChatStore> & StoreGetters<FakeChatStore> & StoreActions<FakeChatStore>
type MembersTheRealStoreLacks = Exclude<keyof FakeMembers, keyof ChatStore>
// Compile-time only: both fail the type check when the fake drifts from the real store.
export const fakeChatHasNoOwnMembers: [MembersTheRealStoreLacks] extends [never] ? true : MembersTheRealStoreLacks = true
export const fakeChatMembersFitTheRealStore = (fake: FakeMembers): Pick<ChatStore, keyof FakeMembers> => fake
