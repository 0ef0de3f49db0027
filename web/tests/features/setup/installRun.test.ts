import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFirstRunWizardStore } from '../../../src/features/setup/stores/firstRunWizard'
import { LOG_EVENT, PHASE_EVENT, useInstallRunStore } from '../../../src/features/setup/stores/installRun'
import { removeBridge } from '../../support/fakeBridge'
import { heldAnswer, INSTALLED, NO_MODEL, wizardDesktop } from './wizardDesktop'

vi.mock('../../../src/stores/gateway', async (original) => ({
  ...(await original<typeof import('../../../src/stores/gateway')>()),
  scheduleGatewayConnect: vi.fn(),
}))

afterEach(() => {
  vi.useRealTimers()
  removeBridge()
})

const MISSING_HOME = { ...INSTALLED, openclawDirExists: false, openclawConfigState: 'missing' }

/** A desktop side whose install command stays open until the test settles it. */
async function installing(statusAfter: unknown = INSTALLED) {
  const held = heldAnswer()
  let status: unknown = MISSING_HOME
  const desktop = await wizardDesktop({
    get_open_claw_setup_status: () => status,
    read_open_claw_model_config: NO_MODEL,
    run_ensure_openclaw_windows_install: () => held.promise,
  })
  const wizard = useFirstRunWizardStore()
  await wizard.runSetupCheck()
  const run = useInstallRunStore()
  const done = run.runGatewayInstall()
  await flushPromises()
  return {
    ...desktop,
    wizard,
    run,
    emit: (event: string, payload: unknown) => desktop.bridge.emit(event, payload),
    finish: async (result: unknown) => {
      status = statusAfter
      held.settle(result)
      await done
    },
  }
}

function statuses(run: ReturnType<typeof useInstallRunStore>): string {
  return run.steps.map((step) => `${step.id}:${step.status}`).join(' ')
}

describe('a streamed install run', () => {
  it('moves the steps from events and output lines and logs every line', async () => {
    const t = await installing()
    expect(t.bridge.calls.find((c) => c.key === 'run_ensure_openclaw_windows_install')?.args).toEqual({
      skipOnboard: false,
      upgrade: false,
    })
    t.emit(PHASE_EVENT, { key: 'precheck_ok', detail: 'Script ready, starting…' })
    expect(t.run.steps[0]).toMatchObject({ status: 'active', detail: 'Script ready, starting…' })
    t.emit(LOG_EVENT, { stream: 'stdout', line: '[ensure-openclaw] ui=env_path_ok' })
    t.emit(LOG_EVENT, { stream: 'stderr', line: '[ensure-openclaw] ui=node_not_found' })
    t.emit(LOG_EVENT, { stream: 'stdout', line: '' })
    t.emit(LOG_EVENT, { stream: 'stdout', line: 'added 312 packages' })
    t.emit(LOG_EVENT, 'not an object')
    expect(statuses(t.run)).toBe('env:done node:active cli:pending onboard:pending finish:pending')
    expect(t.run.log).toBe(
      'Running: Install & Initialize…\n[ensure-openclaw] ui=env_path_ok\n[stderr] [ensure-openclaw] ui=node_not_found\nadded 312 packages\n',
    )
    expect(t.run.running).toBe(true)

    await t.finish({ ok: true, exitCode: 0, log: '--- streamed ---\n\t[stdout] ignored' })
    expect(t.run.log.endsWith('\n--- Done (exit code 0) ---\n')).toBe(true)
    expect(t.run.steps.filter((s) => s.status === 'done').map((s) => s.id)).toEqual(['env', 'onboard', 'finish'])
    // A successful run checks again, which leaves the install screen.
    expect(t.wizard.screen).toBe('channels')
    expect(t.run.running).toBe(false)
    expect(t.bridge.unlistenCount).toBe(2)
  })

  it('names the error in the closing line of a failed run and marks the running step', async () => {
    const t = await installing()
    t.emit(LOG_EVENT, { stream: 'stdout', line: '[ensure-openclaw] ui=stage_cli_install_begin' })
    await t.finish({ ok: false, exitCode: 1, error: 'npm install failed', log: '--- streamed ---\n\tx' })
    expect(t.run.log.endsWith('\n--- Done (exit code 1) — npm install failed ---\n')).toBe(true)
    expect(t.run.steps.find((s) => s.id === 'cli')?.status).toBe('error')
    expect(t.run.nodeManual).toBe(false)
    expect(t.wizard.screen).toBe('env')
  })

  it('offers the Node.js panel for exit code 6 only once the run has ended', async () => {
    const t = await installing()
    t.emit(LOG_EVENT, { stream: 'stdout', line: '[ensure-openclaw] ui=node_required_manual' })
    expect(t.run.nodeManual).toBe(false)
    await t.finish({ ok: false, exitCode: 6, error: 'Node.js missing', log: '--- streamed ---\n\tx' })
    expect(t.run.nodeManual).toBe(true)
    expect(t.run.steps.find((s) => s.id === 'node')).toMatchObject({ status: 'error', detail: 'wizard.phaseNodeRequiredManual' })
  })

  it('counts elapsed seconds while it runs and starts from zero the next time', async () => {
    vi.useFakeTimers()
    const t = await installing()
    await vi.advanceTimersByTimeAsync(61_000)
    expect(t.run.elapsed).toBe(61)
    await t.finish({ ok: false, exitCode: 1, log: '' })
    expect(t.run.elapsed).toBe(0)
    await vi.advanceTimersByTimeAsync(5_000)
    expect(t.run.elapsed).toBe(0)
  })
})

describe('a run whose output was not streamed', () => {
  it.each([
    [
      'the result log is replayed for phases',
      { ok: true, exitCode: 0, log: '--- streamed ---\n\t[stdout] [ensure-openclaw] ui=env_path_ok\n\t[stderr] [ensure-openclaw] ui=node_ok' },
      { env: 'done', node: 'done' },
      ['[ensure-openclaw] ui=node_ok'],
    ],
    [
      'no output at all: the hints, suggesting the pinned release',
      { ok: false, exitCode: 127, error: 'x', log: '--- streamed ---\n' },
      { env: 'error' },
      [
        '[Result] Process exited with code 127, script produced no output.',
        'npm install -g openclaw@2026.5.7',
      ],
    ],
    [
      'output but an error: the error and the code',
      { ok: false, exitCode: 3, error: 'lockfile missing', log: '--- streamed ---\n\t[stderr] oops' },
      { env: 'error' },
      ['\t[stderr] oops', '[Result] lockfile missing (exit code 3)'],
    ],
  ])('%s', async (_name, result, steps, logParts) => {
    const t = await installing(MISSING_HOME)
    await t.finish(result)
    for (const [id, status] of Object.entries(steps)) expect(t.run.steps.find((s) => s.id === id)?.status).toBe(status)
    for (const part of logParts) expect(t.run.log).toContain(part)
    expect(t.run.log).not.toContain('@latest')
  })

  it('a thrown command marks the failure and logs its text', async () => {
    const t = await installing()
    const held = heldAnswer()
    t.answers.run_ensure_openclaw_windows_install = () => held.promise
    await t.finish(null)
    const again = t.run.runGatewayInstall()
    await flushPromises()
    held.fail('spawn failed: permission denied')
    await again
    expect(t.run.log.endsWith('\nspawn failed: permission denied')).toBe(true)
    expect(t.run.steps[0]?.status).toBe('error')
    expect(t.run.running).toBe(false)
  })
})
