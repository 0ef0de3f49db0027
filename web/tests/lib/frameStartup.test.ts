import { describe, expect, it, vi } from 'vitest'
import {
  BROWSER_CONNECT_DELAY_MS,
  evaluateOnboardingBanner,
  runStartupConnect,
  type OnboardingBannerDeps,
  type StartupConnectDeps,
  type StartupNative,
} from '../../src/lib/frameStartup'

const installed = { openclawDirExists: true, openclawConfigState: 'ok', controlUiAllowedOriginsMerged: false }

/** The application's reads; the model configuration names no primary model unless given. */
function native(setupStatus: () => Promise<unknown>, modelConfig: () => Promise<unknown> = async () => null): StartupNative {
  return { setupStatus, modelConfig }
}

function startup(overrides: Partial<StartupConnectDeps>) {
  const steps: string[] = []
  const deps: StartupConnectDeps = {
    native: undefined,
    connect: () => steps.push('connect'),
    scheduleConnect: () => steps.push('schedule'),
    restartGatewayAndDisconnect: async () => {
      steps.push('restart')
      return true
    },
    isModelSetupComplete: () => true,
    sleep: async (ms) => void steps.push(`sleep ${ms}`),
    ...overrides,
  }
  return { deps, steps }
}

describe('runStartupConnect', () => {
  it('connects in a browser once the frame has rendered', async () => {
    const { deps, steps } = startup({})
    await runStartupConnect(deps)
    expect(steps).toEqual([`sleep ${BROWSER_CONNECT_DELAY_MS}`, 'connect'])
  })

  it.each([
    ['the status call fails', native(() => Promise.reject('boom')), ['schedule']],
    ['installed and set up', native(async () => installed), ['schedule']],
    [
      'origins just merged',
      native(async () => ({ ...installed, controlUiAllowedOriginsMerged: true })),
      ['restart', 'schedule'],
    ],
    [
      'not installed: the wizard connects later',
      native(async () => ({ openclawDirExists: false, openclawConfigState: 'missing' })),
      [],
    ],
    [
      'configuration missing',
      native(async () => ({ ...installed, openclawConfigState: 'missing' })),
      [],
    ],
    [
      'a home without the command-line tool',
      native(async () => ({ ...installed, openclawCli: { ok: false, error: 'not found' } })),
      [],
    ],
    [
      'the tool found',
      native(async () => ({ ...installed, openclawCli: { ok: true, path: '/x/openclaw' } })),
      ['schedule'],
    ],
  ])('desktop, %s', async (_name, desktopNative, expected) => {
    const { deps, steps } = startup({ native: desktopNative })
    await runStartupConnect(deps)
    expect(steps).toEqual(expected)
  })

  it('leaves the connection to the wizard while the model step is unfinished', async () => {
    const { deps, steps } = startup({
      native: native(async () => installed),
      isModelSetupComplete: () => false,
    })
    await runStartupConnect(deps)
    expect(steps).toEqual([])
  })
})

function banner(overrides: Partial<OnboardingBannerDeps>) {
  const markModelSetupComplete = vi.fn()
  const deps: OnboardingBannerDeps = {
    native: native(async () => installed),
    modelSetupDeferred: false,
    isModelReminderDue: () => true,
    isModelSetupComplete: () => false,
    markModelSetupComplete,
    ...overrides,
  }
  return { deps, markModelSetupComplete }
}

describe('evaluateOnboardingBanner', () => {
  it.each([
    ['in a browser', { native: undefined }, false],
    ['while the model set-up is deferred', { modelSetupDeferred: true }, false],
    ['while the reminder is snoozed', { isModelReminderDue: () => false }, false],
    ['when the set-up is complete', { isModelSetupComplete: () => true }, false],
    ['when the set-up is unfinished', {}, true],
    [
      'when the gateway is not installed',
      { native: native(async () => ({ openclawDirExists: false })) },
      false,
    ],
    [
      'when the home has no command-line tool',
      { native: native(async () => ({ ...installed, openclawCli: { ok: false } })) },
      false,
    ],
    [
      'when the status call fails, by the complete flag',
      { native: native(() => Promise.reject(new Error('x'))) },
      true,
    ],
  ] as const)('%s', async (_name, overrides, expected) => {
    const { deps } = banner(overrides as Partial<OnboardingBannerDeps>)
    await expect(evaluateOnboardingBanner(deps)).resolves.toBe(expected)
  })

  it('marks the set-up complete when the configuration already names a primary model', async () => {
    const { deps, markModelSetupComplete } = banner({
      native: native(
        async () => installed,
        async () => ({ ok: true, model: { primary: 'zai/glm-5' } }),
      ),
    })
    await expect(evaluateOnboardingBanner(deps)).resolves.toBe(false)
    expect(markModelSetupComplete).toHaveBeenCalledOnce()
  })

  it.each([
    ['a blank primary model', async () => ({ ok: true, model: { primary: '  ' } })],
    ['a failed read', async () => ({ ok: false, error: 'x' })],
    ['a rejected read', () => Promise.reject('x')],
  ])('shows the banner after %s', async (_name, readOpenClawModelConfig) => {
    const { deps, markModelSetupComplete } = banner({
      native: native(async () => installed, readOpenClawModelConfig),
    })
    await expect(evaluateOnboardingBanner(deps)).resolves.toBe(true)
    expect(markModelSetupComplete).not.toHaveBeenCalled()
  })
})
