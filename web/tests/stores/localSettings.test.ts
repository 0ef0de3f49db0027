import { afterEach, describe, expect, it, vi } from 'vitest'
import { cancelScheduledGatewayConnect, useGatewayStore, type GatewayStatus } from '../../src/stores/gateway'
import { useLocalSettingsStore } from '../../src/stores/localSettings'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { freshPinia } from '../support/frame'

afterEach(() => {
  cancelScheduledGatewayConnect()
  vi.useRealTimers()
  removeBridge()
})

describe('closing the dialog after writes', () => {
  it.each([
    ['nothing written', false, 'connected', { ok: true }, [], false],
    ['a write, connected', true, 'connected', { ok: true }, ['restart_open_claw_gateway'], true],
    ['a write, not connected', true, 'disconnected', { ok: true }, ['restart_open_claw_gateway'], false],
    ['a write, restart refused', true, 'connected', { ok: false, error: 'no gateway' }, ['restart_open_claw_gateway'], false],
  ] as const)('%s', async (_name, written, status, answer, calls, reconnects) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const bridge = installBridge(new FakeBridge((key) => (key === 'restart_open_claw_gateway' ? answer : null)))
    freshPinia()
    const gateway = useGatewayStore()
    gateway.status = status as GatewayStatus
    const connect = vi.spyOn(gateway, 'connect').mockImplementation(async () => {})
    const disconnect = vi.spyOn(gateway, 'disconnect').mockImplementation(() => {
      gateway.status = 'disconnected'
    })
    const store = useLocalSettingsStore()
    store.open('providers')
    if (written) store.noteGatewayReload()
    store.close()
    const settled = store.whenSettled()
    await vi.runAllTimersAsync()
    await settled
    expect(bridge.keys().filter((key) => key === 'restart_open_claw_gateway')).toEqual(calls)
    expect(disconnect).toHaveBeenCalledTimes(calls.length > 0 && answer.ok ? 1 : 0)
    await vi.runAllTimersAsync()
    expect(connect).toHaveBeenCalledTimes(reconnects ? 1 : 0)
    // The note is used up: closing again restarts nothing.
    store.open('providers')
    store.close()
    await store.whenSettled()
    expect(bridge.keys().filter((key) => key === 'restart_open_claw_gateway')).toEqual(calls)
  })
})
