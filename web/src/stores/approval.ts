// Store `approval`: the queue of command-execution approvals the gateway is waiting for (oldest first,
// shown one at a time by ExecApprovalDialog), the user's decision on the current one, and the short
// notice toast.
//
// Used by other code:
//   useApprovalStore(): pending, current, recentNotice, busy, error; addPending(request),
//     removePending(id), setRecentNotice(text, ms = 2400), resolveApproval(decision),
//     handleRequested(payload), handleResolved(payload) (the gateway's exec.approval.* events)
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { ApprovalDecision, ExecApprovalRequest } from '../lib/approval'
import { loadedConnectionParts } from './connectionParts'

export const DEFAULT_NOTICE_MS = 2400
// The expired-id explanation is long; when no dialog is left to hold it, the toast shows it a while.
export const EXPIRED_NOTICE_MS = 8000
export const RESOLVED_NOTICE_MS = 3_200
// After a decision made elsewhere (another client), the pairing is checked now and once more.
export const RESOLVED_PAIRING_RECHECK_MS = 1_200
export const NOT_CONNECTED_TEXT = 'gateway not connected'

export const useApprovalStore = defineStore('approval', () => {
  const pending = ref<ExecApprovalRequest[]>([])
  const recentNotice = ref<string | null>(null)
  const busy = ref(false)
  /** The dialog's error line for the current request. */
  const error = ref<string | null>(null)
  const current = computed(() => pending.value[0] ?? null)
  let noticeTimer: ReturnType<typeof setTimeout> | null = null

  function addPending(request: ExecApprovalRequest): void {
    if (pending.value.some((queued) => queued.approvalId === request.approvalId)) return
    pending.value = [...pending.value, request]
  }

  function removePending(id: string): void {
    const head = pending.value[0]
    pending.value = pending.value.filter((queued) => queued.approvalId !== id)
    if (head?.approvalId === id) error.value = null
  }

  function setRecentNotice(text: string, durationMs = DEFAULT_NOTICE_MS): void {
    if (noticeTimer !== null) clearTimeout(noticeTimer)
    noticeTimer = null
    if (text === '') {
      recentNotice.value = null
      return
    }
    recentNotice.value = text
    noticeTimer = setTimeout(() => {
      noticeTimer = null
      recentNotice.value = null
    }, durationMs)
  }

  // Decisions and the gateway's events are handled by stores/approvalSync, loaded with the gateway
  // client; before it there is no client to send a decision to, and no event.
  async function resolveApproval(decision: ApprovalDecision): Promise<void> {
    const parts = loadedConnectionParts()
    if (parts) return parts.approval.resolveApproval(decision)
    if (pending.value.length > 0 && !busy.value) error.value = NOT_CONNECTED_TEXT
  }

  function handleRequested(payload: unknown): void {
    loadedConnectionParts()?.approval.handleRequested(payload)
  }

  async function handleResolved(payload: unknown): Promise<void> {
    await loadedConnectionParts()?.approval.handleResolved(payload)
  }

  return {
    pending,
    current,
    recentNotice,
    busy,
    error,
    addPending,
    removePending,
    setRecentNotice,
    resolveApproval,
    handleRequested,
    handleResolved,
  }
})

export type ApprovalStore = ReturnType<typeof useApprovalStore>
