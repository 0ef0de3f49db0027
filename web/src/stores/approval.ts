// Store `approval`: the queue of command-execution approvals the gateway is waiting for (oldest first,
// shown one at a time by ExecApprovalDialog), the user's decision on the current one, and the short
// notice toast.
//
// Used by other code:
//   useApprovalStore(): pending, current, recentNotice, busy, error; addPending(request),
//     removePending(id), setRecentNotice(text, ms = 2400), resolveApproval(decision)
//   parseExecApprovalRequestedPayload (re-exported for the connection store's routing)
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import {
  isUnknownOrExpiredApprovalError,
  parseExecApprovalRequestedPayload,
  type ApprovalDecision,
  type ExecApprovalRequest,
} from '../lib/approval'
import { textOf } from '../lib/errors'
import { uiText } from '../lib/uiText'
import { useGatewayStore } from './gateway'

export { parseExecApprovalRequestedPayload }

export const DEFAULT_NOTICE_MS = 2400
// The expired-id explanation is long; when no dialog is left to hold it, the toast shows it a while.
export const EXPIRED_NOTICE_MS = 8000
// The backend's own client may need a pairing upgrade before the agent can go on after a decision.
const PAIRING_RECHECKS_MS = [250, 1200, 3000]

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

  async function resolveApproval(decision: ApprovalDecision): Promise<void> {
    const request = pending.value[0]
    if (!request || busy.value) return
    busy.value = true
    error.value = null
    const gateway = useGatewayStore()
    try {
      // Without a client the request stays queued with the client's own not-connected text.
      const client = gateway.client
      if (!client) throw new Error('gateway not connected')
      await client.request('exec.approval.resolve', { id: request.approvalId.trim(), decision })
      setRecentNotice(uiText(decision === 'deny' ? 'approval.deniedNotice' : 'approval.submittedWaiting'))
      for (const delay of PAIRING_RECHECKS_MS) gateway.scheduleRefreshPendingBackendPairingRepair(delay)
      removePending(request.approvalId)
    } catch (failure) {
      const message = textOf(failure)
      if (isUnknownOrExpiredApprovalError(message)) {
        removePending(request.approvalId)
        const hint = uiText('approval.expiredHint')
        error.value = hint
        if (pending.value.length === 0) setRecentNotice(hint, EXPIRED_NOTICE_MS)
      } else {
        error.value = message
      }
    } finally {
      busy.value = false
    }
  }

  return { pending, current, recentNotice, busy, error, addPending, removePending, setRecentNotice, resolveApproval }
})

export type ApprovalStore = ReturnType<typeof useApprovalStore>
