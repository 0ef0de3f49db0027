// The approval store's connected side: the gateway's exec.approval.* events and the user's decision sent
// back. Loads with the gateway client; src/gatewayRoutes routes the events here and src/connected's
// resolveApproval() the decision.
//
// Used by other code:
//   resolveApproval(decision), handleRequested(payload), handleResolved(payload) (on the active pinia)
import {
  isUnknownOrExpiredApprovalError,
  parseExecApprovalRequestedPayload,
  type ApprovalDecision,
} from '../../lib/approval'
import { textOf } from '../../lib/errors'
import { isRecord } from '../../lib/isRecord'
import { uiText } from '../../lib/uiText'
import { useApprovalStore } from '../approval'
import { useGatewayStore } from '../gateway'

// The expired-id explanation is long; when no dialog is left to hold it, the toast shows it a while.
export const EXPIRED_NOTICE_MS = 8000
export const RESOLVED_NOTICE_MS = 3_200
// After a decision made elsewhere (another client), the pairing is checked now and once more.
export const RESOLVED_PAIRING_RECHECK_MS = 1_200
export const NOT_CONNECTED_TEXT = 'gateway not connected'

// The backend's own client may need a pairing upgrade before the agent can go on after a decision.
const PAIRING_RECHECKS_MS = [250, 1200, 3000]

const RESOLVED_NOTICE_KEYS = new Map([
  ['allow-once', 'approval.confirmedAllowOnce'],
  ['allow-always', 'approval.confirmedAllowAlways'],
  ['deny', 'approval.confirmedDeny'],
])

export async function resolveApproval(decision: ApprovalDecision): Promise<void> {
  const approval = useApprovalStore()
  const request = approval.pending[0]
  if (!request || approval.busy) return
  approval.busy = true
  approval.error = null
  const gateway = useGatewayStore()
  try {
    // Without a client the request stays queued with the client's own not-connected text.
    const client = gateway.client
    if (!client) throw new Error(NOT_CONNECTED_TEXT)
    await client.request('exec.approval.resolve', { id: request.approvalId.trim(), decision })
    approval.setRecentNotice(uiText(decision === 'deny' ? 'approval.deniedNotice' : 'approval.submittedWaiting'))
    for (const delay of PAIRING_RECHECKS_MS) gateway.scheduleRefreshPendingBackendPairingRepair(delay)
    approval.removePending(request.approvalId)
  } catch (failure) {
    const message = textOf(failure)
    if (isUnknownOrExpiredApprovalError(message)) {
      // The hint is about the request that just left; under the next one it would read as that one's.
      approval.removePending(request.approvalId)
      approval.setRecentNotice(uiText('approval.expiredHint'), EXPIRED_NOTICE_MS)
    } else {
      approval.error = message
    }
  } finally {
    approval.busy = false
  }
}

export function handleRequested(payload: unknown): void {
  const request = isRecord(payload) ? parseExecApprovalRequestedPayload(payload) : null
  if (request) useApprovalStore().addPending(request)
}

export async function handleResolved(payload: unknown): Promise<void> {
  const id = isRecord(payload) && typeof payload.id === 'string' ? payload.id.trim() : ''
  if (id === '') return
  const approval = useApprovalStore()
  approval.removePending(id)
  const decision = isRecord(payload) ? payload.decision : undefined
  const noticeKey = typeof decision === 'string' ? RESOLVED_NOTICE_KEYS.get(decision) : undefined
  if (noticeKey) approval.setRecentNotice(uiText(noticeKey, { id: id.slice(0, 8) }), RESOLVED_NOTICE_MS)
  const gateway = useGatewayStore()
  await gateway.refreshPendingBackendPairingRepair()
  gateway.scheduleRefreshPendingBackendPairingRepair(RESOLVED_PAIRING_RECHECK_MS)
}
