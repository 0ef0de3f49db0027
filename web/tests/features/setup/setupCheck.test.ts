import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { i18n } from '../../../src/i18n'
import { useFirstRunWizardStore } from '../../../src/features/setup/stores/firstRunWizard'
import { MODEL_COMPLETE_KEY, MODEL_DEFERRED_KEY, modelSetupDeferred } from '../../../src/lib/firstRunState'
import { FIRST_RUN_STATUS_CHANGED_EVENT } from '../../../src/lib/uiEvents'
import { scheduleGatewayConnect } from '../../../src/stores/gateway'
import { useLocalSettingsStore } from '../../../src/stores/localSettings'
import { removeBridge } from '../../support/fakeBridge'
import { INSTALLED, NO_MODEL, WITH_MODEL, wizardDesktop } from './wizardDesktop'

vi.mock('../../../src/stores/gateway', async (original) => ({
  ...(await original<typeof import('../../../src/stores/gateway')>()),
  scheduleGatewayConnect: vi.fn(),
}))
// The gateway's settle time after a restart is not what these tests are about.
vi.mock('../../../src/lib/sleep', () => ({ sleep: () => Promise.resolve() }))

afterEach(() => {
  removeBridge()
})

const WIZARD_COMMANDS = new Set(['get_open_claw_setup_status', 'restart_open_claw_gateway', 'read_open_claw_model_config'])
const MISSING_HOME = { ...INSTALLED, openclawDirExists: false, openclawConfigState: 'missing' }
const NO_TOOL = { ...INSTALLED, openclawCli: { ok: false, path: null, error: 'openclaw not found' } }

describe('the set-up check decides the screen', () => {
  it.each([
    ['no OpenClaw home', MISSING_HOME, NO_MODEL, {}, { visible: true, screen: 'env' }],
    ['a home without the command-line tool', NO_TOOL, WITH_MODEL, {}, { visible: true, screen: 'env' }],
    ['installed, no model yet', INSTALLED, NO_MODEL, {}, { visible: true, screen: 'channels' }],
    ['installed with a primary model', INSTALLED, WITH_MODEL, {}, { visible: false }],
    ['a stored "finished" mark but no primary model', INSTALLED, NO_MODEL, { [MODEL_COMPLETE_KEY]: '1' }, { visible: true, screen: 'channels' }],
    [
      'the model deliberately left for later',
      INSTALLED,
      NO_MODEL,
      { [MODEL_COMPLETE_KEY]: '1', [MODEL_DEFERRED_KEY]: '1' },
      { visible: false },
    ],
    ['a "finished" mark and an unreadable configuration', INSTALLED, { ok: false, error: 'bad json' }, { [MODEL_COMPLETE_KEY]: '1' }, { visible: false }],
    ['no mark and an unreadable configuration', INSTALLED, { ok: false, error: 'bad json' }, {}, { visible: true, screen: 'channels' }],
  ])('%s', async (_name, status, modelConfig, kv, expected) => {
    const desktop = await wizardDesktop(
      { get_open_claw_setup_status: status, read_open_claw_model_config: modelConfig },
      kv as Record<string, string>,
    )
    const wizard = useFirstRunWizardStore()
    await wizard.runSetupCheck()
    expect(wizard).toMatchObject({ checking: false, statusError: null, ...expected })
    // Only an installed gateway with its tool is connected to.
    const installed = status.openclawDirExists && status.openclawCli.ok
    expect(vi.mocked(scheduleGatewayConnect).mock.calls.length > 0).toBe(installed)
    if (installed && modelConfig === WITH_MODEL) expect(desktop.kv.get(MODEL_COMPLETE_KEY)).toBe('1')
  })

  it('clears a deferral once a primary model turns up', async () => {
    const desktop = await wizardDesktop(
      { get_open_claw_setup_status: INSTALLED, read_open_claw_model_config: WITH_MODEL },
      { [MODEL_COMPLETE_KEY]: '1', [MODEL_DEFERRED_KEY]: '1' },
    )
    await useFirstRunWizardStore().runSetupCheck()
    expect(desktop.kv.has(MODEL_DEFERRED_KEY)).toBe(false)
    expect(modelSetupDeferred.value).toBe(false)
  })

  it('shows the model screen once the channels were passed', async () => {
    await wizardDesktop({ get_open_claw_setup_status: INSTALLED, read_open_claw_model_config: NO_MODEL })
    const wizard = useFirstRunWizardStore()
    await wizard.runSetupCheck()
    wizard.passChannels()
    await wizard.runSetupCheck()
    expect(wizard.screen).toBe('model')
  })

  it('restarts the gateway before anything else when the allowed origins were merged', async () => {
    const desktop = await wizardDesktop({
      get_open_claw_setup_status: { ...INSTALLED, controlUiAllowedOriginsMerged: true },
      restart_open_claw_gateway: { ok: true },
      read_open_claw_model_config: WITH_MODEL,
    })
    const wizard = useFirstRunWizardStore()
    await wizard.runSetupCheck()
    await wizard.runSetupCheck()
    const keys = desktop.bridge.keys().filter((key) => WIZARD_COMMANDS.has(key))
    expect(keys).toEqual([
      'get_open_claw_setup_status',
      'restart_open_claw_gateway',
      'read_open_claw_model_config',
      'get_open_claw_setup_status',
      'restart_open_claw_gateway',
      'read_open_claw_model_config',
    ])
    expect(desktop.gateway.disconnect).toHaveBeenCalledTimes(2)
  })

  it('restarts the gateway before it steps aside when a model arrived after it showed', async () => {
    let modelConfig: unknown = NO_MODEL
    const desktop = await wizardDesktop({
      get_open_claw_setup_status: INSTALLED,
      restart_open_claw_gateway: { ok: true },
      read_open_claw_model_config: () => modelConfig,
    })
    const wizard = useFirstRunWizardStore()
    await wizard.runSetupCheck()
    expect(desktop.bridge.keys()).not.toContain('restart_open_claw_gateway')

    modelConfig = WITH_MODEL
    let visibleAtRestart: boolean | null = null
    desktop.answers.restart_open_claw_gateway = () => {
      visibleAtRestart = wizard.visible
      return { ok: true }
    }
    await wizard.runSetupCheck()
    expect(visibleAtRestart).toBe(true)
    expect(wizard.visible).toBe(false)
    // Once is enough: later checks leave the running gateway alone.
    desktop.bridge.calls.length = 0
    await wizard.runSetupCheck()
    expect(desktop.bridge.keys()).not.toContain('restart_open_claw_gateway')
  })
})

describe('when the check itself fails', () => {
  it.each([
    ['the status command rejects', { get_open_claw_setup_status: () => Promise.reject('无法解析用户主目录') }, 'env', '无法解析用户主目录'],
    [
      'the model read rejects after an installed status: ignored',
      { get_open_claw_setup_status: INSTALLED, read_open_claw_model_config: () => Promise.reject('boom') },
      'channels',
      null,
    ],
  ])('%s', async (_name, answers, screen, error) => {
    await wizardDesktop(answers)
    const wizard = useFirstRunWizardStore()
    await wizard.runSetupCheck()
    expect(wizard).toMatchObject({ visible: true, screen, statusError: error, checking: false })
  })

  it('keeps the screen of an installed home when a later check fails', async () => {
    const desktop = await wizardDesktop({ get_open_claw_setup_status: INSTALLED, read_open_claw_model_config: NO_MODEL })
    const wizard = useFirstRunWizardStore()
    await wizard.runSetupCheck()
    desktop.answers.get_open_claw_setup_status = () => Promise.reject('disk gone')
    await wizard.runSetupCheck()
    expect(wizard).toMatchObject({ screen: 'channels', statusError: 'disk gone' })
  })

  it('without the desktop side: the environment screen with its own message', async () => {
    await wizardDesktop({})
    removeBridge()
    const wizard = useFirstRunWizardStore()
    const changed = vi.fn()
    window.addEventListener(FIRST_RUN_STATUS_CHANGED_EVENT, changed)
    await wizard.runSetupCheck()
    window.removeEventListener(FIRST_RUN_STATUS_CHANGED_EVENT, changed)
    expect(wizard).toMatchObject({ visible: true, screen: 'env', checking: false, statusError: i18n.global.t('wizard.statusUnavailable') })
    expect(changed).toHaveBeenCalledTimes(1)
  })
})

describe('the model cards', () => {
  it('card 1 opens the provider settings and steps aside, leaving the restart to the dialog', async () => {
    let modelConfig: unknown = NO_MODEL
    const desktop = await wizardDesktop({
      get_open_claw_setup_status: INSTALLED,
      read_open_claw_model_config: () => modelConfig,
      restart_open_claw_gateway: { ok: true },
    })
    const wizard = useFirstRunWizardStore()
    await wizard.runSetupCheck()
    wizard.chooseApiKey()
    expect(useLocalSettingsStore()).toMatchObject({ visible: true, initialTab: 'providers' })
    expect(wizard.visible).toBe(false)
    modelConfig = WITH_MODEL
    await wizard.runSetupCheck()
    expect(wizard.visible).toBe(false)
    expect(desktop.bridge.keys()).not.toContain('restart_open_claw_gateway')
  })

  it.each([
    [false, true, undefined, undefined],
    [true, false, '1', '1'],
  ])('card 2 confirmed: %s', async (confirmed, stillVisible, complete, deferred) => {
    const desktop = await wizardDesktop({ get_open_claw_setup_status: INSTALLED, read_open_claw_model_config: NO_MODEL })
    const wizard = useFirstRunWizardStore()
    await wizard.runSetupCheck()
    const confirm = vi.fn(() => confirmed)
    wizard.deferModel(confirm)
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith('Configure later in settings? Chat may not work until configured.')
    expect(wizard.visible).toBe(stillVisible)
    expect(desktop.kv.get(MODEL_COMPLETE_KEY)).toBe(complete)
    expect(desktop.kv.get(MODEL_DEFERRED_KEY)).toBe(deferred)
  })
})
