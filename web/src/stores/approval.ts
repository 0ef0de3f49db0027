// Store `approval`: the queue of command-execution approvals the gateway is waiting for (oldest first,
// shown one at a time by ExecApprovalDialog), the user's decision on the current one, and the short
// notice toast.
//
// Used by other code:
//   useApprovalStore(): pending, current, recentNotice, busy, error; addPending(request),
//     removePending(id), setRecentNotice(text, ms = 2400)
// The user's decision and the gateway's exec.approval.* events are handled by
// stores/connected/approvalSync, which loads with the gateway client.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { ExecApprovalRequest } from '../lib/approval'

export const DEFAULT_NOTICE_MS = 2400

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

  return {
    pending,
    current,
    recentNotice,
    busy,
    error,
    addPending,
    removePending,
    setRecentNotice,
  }
})

export type ApprovalStore = ReturnType<typeof useApprovalStore>
