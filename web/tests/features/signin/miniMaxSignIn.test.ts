import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFirstRunWizardStore } from '@/features/setup/stores/firstRunWizard'
import {
  OAUTH_PROGRESS_EVENT,
  SIGN_IN_HIDE_DELAY_MS,
  useMiniMaxSignInStore,
} from '@/features/signin/stores/miniMaxSignIn'
import { MODEL_COMPLETE_KEY } from '@/lib/firstRunState'
import { removeBridge } from '../../support/fakeBridge'
import { heldAnswer, INSTALLED, NO_MODEL, WITH_MODEL, wizardDesktop } from '../setup/wizardDesktop'

vi.mock('@/stores/gateway', async (original) => ({
  ...(await original<typeof import('@/stores/gateway')>()),
  scheduleGatewayConnect: vi.fn(),
}))
vi.mock('@/lib/sleep', () => ({ sleep: () => Promise.resolve() }))

afterEach(() => {
  vi.useRealTimers()
  removeBridge()
})

async function onModelScreen(modelAfterSignIn: unknown) {
  const held = heldAnswer()
  let modelConfig: unknown = NO_MODEL
  const desktop = await wizardDesktop({
    get_open_claw_setup_status: INSTALLED,
    read_open_claw_model_config: () => modelConfig,
    read_open_claw_ai_snapshot: { ok: true, providers: {}, model: {} },
    restart_open_claw_gateway: { ok: true },
    run_minimax_oauth: () => held.promise,
  })
  const wizard = useFirstRunWizardStore()
  await wizard.runSetupCheck()
  wizard.passChannels()
  const signIn = useMiniMaxSignInStore()
  return {
    desktop,
    wizard,
    signIn,
    finish: (answer: unknown) => {
      modelConfig = modelAfterSignIn
      held.settle(answer)
    },
    held,
  }
}

describe('MiniMax sign-in', () => {
  it('shows the code from the progress events, then hides the wizard 1.2 s after success', async () => {
    vi.useFakeTimers()
    const t = await onModelScreen(WITH_MODEL)
    const started = t.signIn.start('minimax-portal-cn', t.wizard.signInHost)
    await flushPromises()
    expect(t.desktop.bridge.calls.find((c) => c.key === 'run_minimax_oauth')?.args).toEqual({ region: 'cn' })
    t.desktop.bridge.emit(OAUTH_PROGRESS_EVENT, { provider: 'minimax-portal', step: 'requesting_code' })
    t.desktop.bridge.emit(OAUTH_PROGRESS_EVENT, {
      step: 'browser_opened',
      userCode: 'ABCD-1234',
      verificationUri: 'https://example.invalid/device',
    })
    t.desktop.bridge.emit(OAUTH_PROGRESS_EVENT, { step: 'polling', userCode: '  ' })
    expect(t.signIn).toMatchObject({
      state: 'waiting',
      progressLog: '[requesting_code]\n[browser_opened]\n[polling]\n',
      userCode: 'ABCD-1234',
      verificationUri: 'https://example.invalid/device',
    })

    t.finish({ ok: true })
    await started
    expect(t.signIn.state).toBe('success')
    expect(t.desktop.kv.get(MODEL_COMPLETE_KEY)).toBe('1')
    expect(t.desktop.bridge.unlistenCount).toBe(1)
    await vi.advanceTimersByTimeAsync(SIGN_IN_HIDE_DELAY_MS - 1)
    expect(t.wizard.visible).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await flushPromises()
    expect(t.wizard.visible).toBe(false)
    // The gateway started without a model; it reloads before chat begins.
    expect(t.desktop.bridge.keys()).toContain('restart_open_claw_gateway')
  })

  it('stays on the model screen when the sign-in left no primary model', async () => {
    vi.useFakeTimers()
    const t = await onModelScreen(NO_MODEL)
    const started = t.signIn.start('minimax-portal', t.wizard.signInHost)
    await flushPromises()
    t.finish({ ok: true })
    await started
    await vi.advanceTimersByTimeAsync(SIGN_IN_HIDE_DELAY_MS)
    await flushPromises()
    expect(t.wizard).toMatchObject({ visible: true, screen: 'model' })
    expect(t.signIn.state).toBe('idle')
    expect(t.desktop.kv.has(MODEL_COMPLETE_KEY)).toBe(false)
  })

  it.each([
    ['a failed answer', (t: Awaited<ReturnType<typeof onModelScreen>>) => t.finish({ ok: false, error: 'expired_token' }), 'expired_token'],
    ['a rejected call', (t: Awaited<ReturnType<typeof onModelScreen>>) => t.held.fail('network down'), 'network down'],
  ])('%s keeps the cards disabled until retry', async (_name, fail, error) => {
    const t = await onModelScreen(NO_MODEL)
    const started = t.signIn.start('minimax-portal', t.wizard.signInHost)
    await flushPromises()
    fail(t)
    await started
    expect(t.signIn).toMatchObject({ state: 'failed', error })
    await t.signIn.start('minimax-portal', t.wizard.signInHost)
    expect(t.desktop.bridge.calls.filter((c) => c.key === 'run_minimax_oauth')).toHaveLength(1)
    t.signIn.retry()
    expect(t.signIn).toMatchObject({ state: 'idle', error: null, progressLog: '', userCode: '' })
  })

  it('refuses a provider it does not know', async () => {
    const t = await onModelScreen(NO_MODEL)
    await t.signIn.start('openai-codex', t.wizard.signInHost)
    expect(t.signIn).toMatchObject({ state: 'failed', error: 'Unsupported OAuth provider: openai-codex' })
    expect(t.desktop.bridge.keys()).not.toContain('run_minimax_oauth')
  })
})
