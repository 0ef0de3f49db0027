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
import {
  isUnknownOrExpiredApprovalError,
  parseExecApprovalRequestedPayload,
  type ApprovalDecision,
  type ExecApprovalRequest,
} from '../lib/approval'
import { textOf } from '../lib/errors'
import { isRecord } from '../lib/isRecord'
import { uiText } from '../lib/uiText'
import { useGatewayStore } from './gateway'

export const DEFAULT_NOTICE_MS = 2400
// The expired-id explanation is long; when no dialog is left to hold it, the toast shows it a while.
export const EXPIRED_NOTICE_MS = 8000
// The backend's own client may need a pairing upgrade before the agent can go on after a decision.
const PAIRING_RECHECKS_MS = [250, 1200, 3000]
export const RESOLVED_NOTICE_MS = 3_200
// After a decision made elsewhere (another client), the pairing is checked now and once more.
export const RESOLVED_PAIRING_RECHECK_MS = 1_200

const RESOLVED_NOTICE_KEYS = new Map([
  ['allow-once', 'approval.confirmedAllowOnce'],
  ['allow-always', 'approval.confirmedAllowAlways'],
  ['deny', 'approval.confirmedDeny'],
])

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
        // The hint is about the request that just left; under the next one it would read as that one's.
        removePending(request.approvalId)
        setRecentNotice(uiText('approval.expiredHint'), EXPIRED_NOTICE_MS)
      } else {
        error.value = message
      }
    } finally {
      busy.value = false
    }
  }

  function handleRequested(payload: unknown): void {
    const request = isRecord(payload) ? parseExecApprovalRequestedPayload(payload) : null
    if (request) addPending(request)
  }

  async function handleResolved(payload: unknown): Promise<void> {
    const id = isRecord(payload) && typeof payload.id === 'string' ? payload.id.trim() : ''
    if (id === '') return
    removePending(id)
    const decision = isRecord(payload) ? payload.decision : undefined
    const noticeKey = typeof decision === 'string' ? RESOLVED_NOTICE_KEYS.get(decision) : undefined
    if (noticeKey) setRecentNotice(uiText(noticeKey, { id: id.slice(0, 8) }), RESOLVED_NOTICE_MS)
    const gateway = useGatewayStore()
    await gateway.refreshPendingBackendPairingRepair()
    gateway.scheduleRefreshPendingBackendPairingRepair(RESOLVED_PAIRING_RECHECK_MS)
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
