import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  GATEWAY_RESTART_SETTLE_MS,
  isFirstRunModelComplete,
  isModelReminderDue,
  markFirstRunModelComplete,
  MODEL_REMINDER_SNOOZE_KEY,
  MODEL_REMINDER_SNOOZE_MS,
  modelSetupDeferred,
  resetFirstRunState,
  restartGatewayAndDisconnect,
  setModelSetupDeferred,
  SETUP_WIZARD_SNOOZE_KEY,
  snoozeModelReminder,
} from '../../src/lib/firstRunState'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'

// Outside the desktop app the persisted keys live in local storage, which these tests read directly.
beforeEach(() => localStorage.clear())
afterEach(removeBridge)

describe('model reminder snooze', () => {
  it.each([
    ['nothing stored', null, true],
    ['not a number', 'soon', true],
    ['exactly now', '1000', true],
    ['in the past', '999', true],
    ['ahead', '1001', false],
  ])('%s', (_name, stored, due) => {
    if (stored !== null) localStorage.setItem(MODEL_REMINDER_SNOOZE_KEY, stored)
    expect(isModelReminderDue(1000)).toBe(due)
  })

  it('snoozes for a day, and finishing the model step clears it', () => {
    snoozeModelReminder(5)
    expect(localStorage.getItem(MODEL_REMINDER_SNOOZE_KEY)).toBe(String(5 + MODEL_REMINDER_SNOOZE_MS))
    markFirstRunModelComplete()
    expect(localStorage.getItem(MODEL_REMINDER_SNOOZE_KEY)).toBeNull()
    expect(isFirstRunModelComplete()).toBe(true)
  })
})

describe('first-run flags', () => {
  it('mirror the deferred flag and reset all four keys', () => {
    setModelSetupDeferred(true)
    expect(modelSetupDeferred.value).toBe(true)
    markFirstRunModelComplete()
    localStorage.setItem(SETUP_WIZARD_SNOOZE_KEY, '1')

    resetFirstRunState()
    expect(modelSetupDeferred.value).toBe(false)
    expect(isFirstRunModelComplete()).toBe(false)
    expect(localStorage.getItem(SETUP_WIZARD_SNOOZE_KEY)).toBeNull()
  })
})

describe('restartGatewayAndDisconnect', () => {
  it.each([
    ['answers ok', () => ({ ok: true }), true],
    ['answers not ok', () => ({ ok: false, error: 'x' }), false],
    ['answers no object', () => null, false],
    [
      'rejects',
      () => {
        throw 'boom'
      },
      false,
    ],
  ])('%s', async (_name, answer, restarted) => {
    installBridge(new FakeBridge(answer))
    const gateway = { disconnect: vi.fn() }
    const sleep = vi.fn(async () => {})
    await expect(restartGatewayAndDisconnect(gateway, sleep)).resolves.toBe(restarted)
    expect(gateway.disconnect).toHaveBeenCalledTimes(restarted ? 1 : 0)
    expect(sleep.mock.calls).toEqual(restarted ? [[GATEWAY_RESTART_SETTLE_MS]] : [])
  })

  it('does nothing in a browser', async () => {
    const gateway = { disconnect: vi.fn() }
    await expect(restartGatewayAndDisconnect(gateway)).resolves.toBe(false)
    expect(gateway.disconnect).not.toHaveBeenCalled()
  })
})
