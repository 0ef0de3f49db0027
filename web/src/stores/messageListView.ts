// Store `messageListView`: the message list's view state (which line is selected, whether the list follows the
// newest line, whether diagnostics show) and the names the list gives the two roles.
//
// Used by other code:
//   useMessageListViewStore(): followLatest, explicitIndex, showDiagnosticMessages; getSelectedIndex(count),
//     selectLine(index, count), setFollowLatest(flag), setShowDiagnosticMessages(flag), resetForNewSession()
//   useWorkspaceIdentity(): aiName, userName, loadIdentity(), roleLabel(role)
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { isDesktop } from '../lib/bridge'
import { invokeCommand } from '../lib/desktop/commands'
import { usePreviewStore } from './preview'

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high)
}

export const useMessageListViewStore = defineStore('messageListView', () => {
  const followLatest = ref(true)
  const explicitIndex = ref<number | null>(null)
  const showDiagnosticMessages = ref(false)

  function getSelectedIndex(count: number): number | null {
    if (count <= 0) return null
    if (followLatest.value || explicitIndex.value === null) return count - 1
    return clamp(explicitIndex.value, 0, count - 1)
  }

  function selectLine(index: number, count: number): void {
    followLatest.value = false
    explicitIndex.value = clamp(index, 0, Math.max(0, count - 1))
  }

  function setFollowLatest(flag: boolean): void {
    followLatest.value = flag
    if (flag) explicitIndex.value = null
  }

  function setShowDiagnosticMessages(flag: boolean): void {
    showDiagnosticMessages.value = flag
  }

  function resetForNewSession(): void {
    setFollowLatest(true)
    usePreviewStore().clear()
  }

  return {
    followLatest,
    explicitIndex,
    showDiagnosticMessages,
    getSelectedIndex,
    selectLine,
    setFollowLatest,
    setShowDiagnosticMessages,
    resetForNewSession,
  }
})

export type MessageListViewStore = ReturnType<typeof useMessageListViewStore>

// Shared by every list on the page and asked for once: a failed read keeps the default labels.
const aiName = ref<string | null>(null)
const userName = ref<string | null>(null)
let identityRequested = false

function nameOf(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null
}

async function loadIdentity(): Promise<void> {
  if (identityRequested) return
  identityRequested = true
  if (!isDesktop()) return
  try {
    const answer: unknown = await invokeCommand('read_workspace_identity', {})
    if (typeof answer === 'object' && answer !== null && (answer as { ok?: unknown }).ok === true) {
      aiName.value = nameOf((answer as { aiName?: unknown }).aiName)
      userName.value = nameOf((answer as { userName?: unknown }).userName)
    }
  } catch {
    // Not retried: the default labels stay.
  }
}

function roleLabel(role: string): string {
  if (role === 'assistant') return aiName.value ?? 'ASSISTANT'
  if (role === 'user') return userName.value ?? 'USER'
  return role.toUpperCase()
}

export function useWorkspaceIdentity() {
  return { aiName, userName, loadIdentity, roleLabel }
}

/** Tests start from a page that has not asked yet. */
export function resetWorkspaceIdentityForTests(): void {
  aiName.value = null
  userName.value = null
  identityRequested = false
}
