import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { getActivePinia, type Pinia } from 'pinia'
import { afterEach, describe, expect, it, vi } from 'vitest'
import FirstRunWizard from '../../../src/features/setup/components/FirstRunWizard.vue'
import { FIRST_RUN_RECHECK_EVENT, sendUiEvent } from '../../../src/lib/uiEvents'
import { useLocalSettingsStore } from '../../../src/stores/localSettings'
import { removeBridge } from '../../support/fakeBridge'
import { mountInApp } from '../../support/frame'
import { heldAnswer, INSTALLED, NO_MODEL, WITH_MODEL, wizardDesktop } from './wizardDesktop'

vi.mock('../../../src/stores/gateway', async (original) => ({
  ...(await original<typeof import('../../../src/stores/gateway')>()),
  scheduleGatewayConnect: vi.fn(),
}))
vi.mock('../../../src/lib/sleep', () => ({ sleep: () => Promise.resolve() }))

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeBridge()
})

const MISSING_HOME = { ...INSTALLED, openclawDirExists: false, openclawConfigState: 'missing' }

async function mountWizard(answers: Record<string, unknown>) {
  const desktop = await wizardDesktop(answers)
  wrapper = mountInApp(FirstRunWizard, getActivePinia() as Pinia)
  await flushPromises()
  return desktop
}

function dialog(): HTMLElement | null {
  return document.body.querySelector('[role=dialog]')
}

function button(name: string): HTMLButtonElement | undefined {
  return [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(name))
}

describe('FirstRunWizard', () => {
  it.each([
    ['no home: the install screen', MISSING_HOME, NO_MODEL, 'Install OpenClaw', ['Install & Initialize', 'Re-check']],
    ['installed without a model: the channels screen', INSTALLED, NO_MODEL, 'Connect messaging channels', ['Install selected plugins', 'Skip']],
  ])('%s', async (_name, status, model, label, buttons) => {
    await mountWizard({ get_open_claw_setup_status: status, read_open_claw_model_config: model, restart_open_claw_gateway: { ok: true } })
    expect(dialog()?.getAttribute('aria-modal')).toBe('true')
    expect(dialog()?.getAttribute('aria-label')).toBe(label)
    for (const name of buttons) expect(button(name), name).toBeDefined()
    expect(button('✕')).toBeUndefined()
  })

  it('shows nothing once a model is configured', async () => {
    await mountWizard({ get_open_claw_setup_status: INSTALLED, read_open_claw_model_config: WITH_MODEL })
    expect(dialog()).toBeNull()
  })

  it('offers re-check after a failed status read, and recovers through it', async () => {
    let status: unknown = () => Promise.reject('无法解析用户主目录')
    const desktop = await mountWizard({ get_open_claw_setup_status: () => (typeof status === 'function' ? status() : status) })
    expect(dialog()?.textContent).toContain('无法解析用户主目录')
    expect(button('Install & Initialize')).toBeUndefined()
    status = MISSING_HOME
    button('Re-check')?.click()
    await flushPromises()
    expect(dialog()?.textContent).toContain('OpenClaw is not installed')
    expect(desktop.bridge.keys().filter((k) => k === 'get_open_claw_setup_status')).toHaveLength(2)
  })

  it('checks again on the re-check event and when the settings dialog closes', async () => {
    let model: unknown = NO_MODEL
    const desktop = await mountWizard({
      get_open_claw_setup_status: INSTALLED,
      read_open_claw_model_config: () => model,
      restart_open_claw_gateway: { ok: true },
    })
    const checks = () => desktop.bridge.keys().filter((k) => k === 'get_open_claw_setup_status').length
    sendUiEvent(FIRST_RUN_RECHECK_EVENT)
    await flushPromises()
    expect(checks()).toBe(2)

    button('Skip')?.click()
    await flushPromises()
    expect(dialog()?.getAttribute('aria-label')).toBe('Set up an AI model')
    button('1 · Cloud AI')?.click()
    await flushPromises()
    expect(dialog()).toBeNull()
    model = WITH_MODEL
    useLocalSettingsStore().close()
    await flushPromises()
    expect(checks()).toBe(3)
    expect(dialog()).toBeNull()

    wrapper?.unmount()
    wrapper = undefined
    sendUiEvent(FIRST_RUN_RECHECK_EVENT)
    await flushPromises()
    expect(checks()).toBe(3)
  })

  it('checks after the dialog closed only once its gateway restart is over', async () => {
    const desktop = await mountWizard({ get_open_claw_setup_status: INSTALLED, read_open_claw_model_config: NO_MODEL })
    const checks = () => desktop.bridge.keys().filter((k) => k === 'get_open_claw_setup_status').length
    const restart = heldAnswer<void>()
    const localSettings = useLocalSettingsStore()
    Object.assign(localSettings, { whenSettled: () => restart.promise })
    localSettings.open('providers')
    await flushPromises()
    localSettings.close()
    await flushPromises()
    expect(checks()).toBe(1)
    restart.settle()
    await flushPromises()
    expect(checks()).toBe(2)
  })

  it('disables the buttons while an install runs and shows the steps and the log', async () => {
    const held = heldAnswer()
    const desktop = await mountWizard({
      get_open_claw_setup_status: MISSING_HOME,
      run_ensure_openclaw_windows_install: () => held.promise,
    })
    button('Install & Initialize')?.click()
    await flushPromises()
    desktop.bridge.emit('tolvane-ensure-install-log', { stream: 'stdout', line: '[ensure-openclaw] ui=env_path_ok' })
    await flushPromises()
    expect(button('Install & Initialize')?.disabled).toBe(true)
    expect(button('Re-check')?.disabled).toBe(true)
    const steps = [...document.body.querySelectorAll('ol[aria-label="Install progress"] li')].map((li) => li.getAttribute('data-status'))
    expect(steps).toEqual(['done', 'active', 'pending', 'pending', 'pending'])
    expect(document.body.querySelector('[role=log]')?.textContent).toContain('ui=env_path_ok')

    held.settle({ ok: false, exitCode: 6, log: '--- streamed ---\n\tx' })
    await flushPromises()
    expect(button('Install & Initialize')?.disabled).toBe(false)
    expect(dialog()?.textContent).toContain('Node.js installation required')

    // The download page opens in the browser; a failure to open it is shown, the screen stays.
    desktop.answers.shell_open_external_url = { ok: false, error: 'no browser configured' }
    button('Open nodejs.org download page')?.click()
    await flushPromises()
    expect(desktop.bridge.calls.find((c) => c.key === 'shell_open_external_url')?.args).toEqual({
      url: 'https://nodejs.org/en/download',
    })
    expect(dialog()?.querySelector('[role=alert]')?.textContent).toBe('no browser configured')
    expect(dialog()?.textContent).toContain('Node.js installation required')
  })

  it('disables the channel install with nothing selected', async () => {
    await mountWizard({ get_open_claw_setup_status: INSTALLED, read_open_claw_model_config: NO_MODEL })
    const boxes = [...document.body.querySelectorAll<HTMLInputElement>('input[type=checkbox]')]
    expect(boxes.map((b) => b.checked)).toEqual([true, true, false])
    for (const box of boxes.filter((b) => b.checked)) box.click()
    await flushPromises()
    expect(button('Install selected plugins')?.disabled).toBe(true)
  })
})
