import { describe, expect, it, vi } from 'vitest'
import type { DesktopPreload } from '../../src/lib/desktop/api'
import {
  BROWSER_CONNECT_DELAY_MS,
  evaluateOnboardingBanner,
  runStartupConnect,
  type OnboardingBannerDeps,
  type StartupConnectDeps,
} from '../../src/lib/frameStartup'

const installed = { openclawDirExists: true, openclawConfigState: 'ok', controlUiAllowedOriginsMerged: false }

function api(members: Partial<Record<keyof DesktopPreload, unknown>>): DesktopPreload {
  return { isElectron: true, ...members } as DesktopPreload
}

function startup(overrides: Partial<StartupConnectDeps>) {
  const steps: string[] = []
  const deps: StartupConnectDeps = {
    api: undefined,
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
    ['no set-up status command', api({}), ['schedule']],
    ['the status call fails', api({ getOpenClawSetupStatus: () => Promise.reject('boom') }), ['schedule']],
    ['installed and set up', api({ getOpenClawSetupStatus: async () => installed }), ['schedule']],
    [
      'origins just merged',
      api({ getOpenClawSetupStatus: async () => ({ ...installed, controlUiAllowedOriginsMerged: true }) }),
      ['restart', 'schedule'],
    ],
    [
      'not installed: the wizard connects later',
      api({ getOpenClawSetupStatus: async () => ({ openclawDirExists: false, openclawConfigState: 'missing' }) }),
      [],
    ],
    [
      'configuration missing',
      api({ getOpenClawSetupStatus: async () => ({ ...installed, openclawConfigState: 'missing' }) }),
      [],
    ],
    [
      'a home without the command-line tool',
      api({ getOpenClawSetupStatus: async () => ({ ...installed, openclawCli: { ok: false, error: 'not found' } }) }),
      [],
    ],
    [
      'the tool found',
      api({ getOpenClawSetupStatus: async () => ({ ...installed, openclawCli: { ok: true, path: '/x/openclaw' } }) }),
      ['schedule'],
    ],
  ])('desktop, %s', async (_name, desktopApi, expected) => {
    const { deps, steps } = startup({ api: desktopApi })
    await runStartupConnect(deps)
    expect(steps).toEqual(expected)
  })

  it('leaves the connection to the wizard while the model step is unfinished', async () => {
    const { deps, steps } = startup({
      api: api({ getOpenClawSetupStatus: async () => installed }),
      isModelSetupComplete: () => false,
    })
    await runStartupConnect(deps)
    expect(steps).toEqual([])
  })
})

function banner(overrides: Partial<OnboardingBannerDeps>) {
  const markModelSetupComplete = vi.fn()
  const deps: OnboardingBannerDeps = {
    api: api({ getOpenClawSetupStatus: async () => installed }),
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
    ['in a browser', { api: undefined }, false],
    ['while the model set-up is deferred', { modelSetupDeferred: true }, false],
    ['while the reminder is snoozed', { isModelReminderDue: () => false }, false],
    ['when the set-up is complete', { isModelSetupComplete: () => true }, false],
    ['when the set-up is unfinished', {}, true],
    [
      'when the gateway is not installed',
      { api: api({ getOpenClawSetupStatus: async () => ({ openclawDirExists: false }) }) },
      false,
    ],
    [
      'when the home has no command-line tool',
      { api: api({ getOpenClawSetupStatus: async () => ({ ...installed, openclawCli: { ok: false } }) }) },
      false,
    ],
    ['without a status command, by the complete flag', { api: api({}) }, true],
    [
      'when the status call fails, by the complete flag',
      { api: api({ getOpenClawSetupStatus: () => Promise.reject(new Error('x')) }) },
      true,
    ],
  ] as const)('%s', async (_name, overrides, expected) => {
    const { deps } = banner(overrides as Partial<OnboardingBannerDeps>)
    await expect(evaluateOnboardingBanner(deps)).resolves.toBe(expected)
  })

  it('marks the set-up complete when the configuration already names a primary model', async () => {
    const { deps, markModelSetupComplete } = banner({
      api: api({
        getOpenClawSetupStatus: async () => installed,
        readOpenClawModelConfig: async () => ({ ok: true, model: { primary: 'zai/glm-5' } }),
      }),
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
      api: api({ getOpenClawSetupStatus: async () => installed, readOpenClawModelConfig }),
    })
    await expect(evaluateOnboardingBanner(deps)).resolves.toBe(true)
    expect(markModelSetupComplete).not.toHaveBeenCalled()
  })
})
