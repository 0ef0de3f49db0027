import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ExecApprovalRequest } from '../../src/lib/approval'
import { GatewayRequestError } from '../../src/lib/gateway/errors'
import { loadConnectionCode } from '../support/connectedCode'
import { FakeGateway, FakeWebSocket, until } from '../support/gateway'

const request = (id: string, fields: Partial<ExecApprovalRequest> = {}): ExecApprovalRequest => ({ approvalId: id, ...fields })

async function stores() {
  vi.resetModules()
  setActivePinia(createPinia())
  const { useApprovalStore } = await import('../../src/stores/approval')
  const { useGatewayStore } = await import('../../src/stores/gateway')
  const code = await loadConnectionCode()
  return { approval: useApprovalStore(), gateway: useGatewayStore(), resolveApproval: code.approvalSync.resolveApproval }
}

/** A gateway store whose client answers `exec.approval.resolve` with `answer`. */
function clientAnswering(gateway: { client: unknown }, answer: () => unknown) {
  const requests: Array<[string, unknown]> = []
  gateway.client = {
    connected: true,
    async request(method: string, params: unknown) {
      requests.push([method, params])
      return answer()
    },
  }
  return requests
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: 1_000_000 })
  localStorage.clear()
  FakeWebSocket.reset()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('the queue and the notice', () => {
  it('queues each id once, oldest first, and removes by id', async () => {
    const { approval } = await stores()
    approval.addPending(request('a'))
    approval.addPending(request('b'))
    approval.addPending(request('a', { command: 'again' }))
    expect(approval.pending.map((r) => r.approvalId)).toEqual(['a', 'b'])
    expect(approval.pending[0]!.command).toBeUndefined()
    approval.removePending('a')
    approval.removePending('zzz')
    expect(approval.current?.approvalId).toBe('b')
  })

  it('shows a notice for its duration; a new one restarts the timer and an empty one clears at once', async () => {
    const { approval } = await stores()
    approval.setRecentNotice('one')
    vi.advanceTimersByTime(2000)
    approval.setRecentNotice('two', 1000)
    vi.advanceTimersByTime(999)
    expect(approval.recentNotice).toBe('two')
    vi.advanceTimersByTime(1)
    expect(approval.recentNotice).toBeNull()
    approval.setRecentNotice('three')
    approval.setRecentNotice('')
    expect(approval.recentNotice).toBeNull()
  })
})

describe('resolveApproval', () => {
  it.each([
    ['allow-once', 'approval.submittedWaiting'],
    ['allow-always', 'approval.submittedWaiting'],
    ['deny', 'approval.deniedNotice'],
  ] as const)('sends %s for the trimmed id, notifies, removes it and re-checks the pairing', async (decision, notice) => {
    const { approval, gateway, resolveApproval } = await stores()
    const recheck = vi.spyOn(gateway, 'scheduleRefreshPendingBackendPairingRepair').mockImplementation(() => {})
    const requests = clientAnswering(gateway, () => ({ ok: true }))
    approval.addPending(request(' id-1 '))
    approval.addPending(request('id-2'))
    await resolveApproval(decision)
    expect(requests).toEqual([['exec.approval.resolve', { id: 'id-1', decision }]])
    expect(approval.recentNotice).toBe(notice)
    expect(approval.pending.map((r) => r.approvalId)).toEqual(['id-2'])
    expect(recheck.mock.calls.map(([delay]) => delay)).toEqual([250, 1200, 3000])
    expect(approval.busy).toBe(false)
  })

  it('keeps the request with the error text after an ordinary failure', async () => {
    const { approval, gateway, resolveApproval } = await stores()
    clientAnswering(gateway, () => {
      throw new GatewayRequestError('UNAVAILABLE', 'gateway busy')
    })
    approval.addPending(request('a'))
    await resolveApproval('allow-once')
    expect(approval.pending).toHaveLength(1)
    expect(approval.error).toBe('gateway busy')
    expect(approval.busy).toBe(false)
  })

  it.each([
    ['another request still waits', ['a', 'b']],
    ['the queue is empty', ['a']],
  ])('drops an expired request and explains it in the toast when %s, never under the next request', async (_name, ids) => {
    const { approval, gateway, resolveApproval } = await stores()
    clientAnswering(gateway, () => {
      throw new GatewayRequestError('INVALID_REQUEST', 'Unknown or expired approval id')
    })
    for (const id of ids) approval.addPending(request(id))
    await resolveApproval('deny')
    expect(approval.pending.map((r) => r.approvalId)).toEqual(ids.slice(1))
    expect(approval.error).toBeNull()
    expect(approval.recentNotice).toBe('approval.expiredHint')
  })

  it('keeps the request and says so without a gateway client', async () => {
    const { approval, resolveApproval } = await stores()
    approval.addPending(request('a'))
    await resolveApproval('allow-once')
    expect(approval.pending).toHaveLength(1)
    expect(approval.error).toBe('gateway not connected')
  })

  it('submits one decision at a time', async () => {
    const { approval, gateway, resolveApproval } = await stores()
    let finish!: () => void
    const requests = clientAnswering(gateway, () => new Promise<void>((resolve) => (finish = resolve)))
    approval.addPending(request('a'))
    const first = resolveApproval('allow-once')
    expect(approval.busy).toBe(true)
    await resolveApproval('deny')
    finish()
    await first
    expect(requests).toHaveLength(1)
  })
})

describe('gateway events', () => {
  async function connected() {
    vi.stubGlobal('WebSocket', FakeWebSocket)
    const { approval, gateway } = await stores()
    const { installGatewayRoutes } = await import('../../src/gatewayRoutes')
    installGatewayRoutes()
    const fake = new FakeGateway()
    gateway.connect()
    await until(() => FakeWebSocket.instances.length === 1)
    const socket = FakeWebSocket.latest()
    socket.attach(fake)
    socket.serverOpen()
    fake.challenge()
    await until(() => gateway.status === 'connected')
    return { approval, fake }
  }

  it('queues a requested approval and drops it with a 3.2 s confirmation when any client decides', async () => {
    const { approval, fake } = await connected()
    fake.event('exec.approval.requested', { id: 'abcdef123456', request: { command: 'rm -rf build' }, expiresAtMs: 2_000_000 })
    fake.event('exec.approval.requested', { command: 'no id' })
    await until(() => approval.pending.length === 1)
    expect(approval.current).toMatchObject({ approvalId: 'abcdef123456', command: 'rm -rf build', expiresAtMs: 2_000_000 })

    fake.event('exec.approval.resolved', { id: 'abcdef123456', decision: 'allow-always' })
    await until(() => approval.pending.length === 0)
    expect(approval.recentNotice).toBe('approval.confirmedAllowAlways')
    vi.advanceTimersByTime(3199)
    expect(approval.recentNotice).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(approval.recentNotice).toBeNull()
  })
})
