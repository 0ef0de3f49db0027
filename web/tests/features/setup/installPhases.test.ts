import { describe, expect, it } from 'vitest'
import {
  applyEnvDetail,
  applyInstallPhase,
  formatElapsed,
  freshInstallSteps,
  markInstallFailure,
  phaseKeysOfResultLog,
  resultLogIsBlank,
  type InstallStep,
} from '../../../src/features/setup/lib/installPhases'

/** "id:status" per step, with the detail key in brackets when there is one. */
function picture(steps: InstallStep[]): string {
  return steps.map((s) => `${s.id}:${s.status}${s.detail ? `(${s.detail.replace('wizard.', '')})` : ''}`).join(' ')
}

function after(...keys: string[]): string {
  const steps = freshInstallSteps()
  for (const key of keys) applyInstallPhase(steps, key)
  return picture(steps)
}

describe('install phase keys', () => {
  it.each([
    [['precheck_ok'], 'env:active(phasePrecheck) node:pending cli:pending onboard:pending finish:pending'],
    [['precheck_ok', 'env_path_ok'], 'env:done(phasePrecheck) node:active(phaseEnvChecking) cli:pending onboard:pending finish:pending'],
    [['env_path_ok', 'node_ok'], 'env:done node:done(phaseNodeOk) cli:pending onboard:pending finish:pending'],
    [
      ['env_path_ok', 'node_not_found', 'node_install_begin', 'node_install_msi'],
      'env:done node:active(phaseNodeInstallMsi) cli:pending onboard:pending finish:pending',
    ],
    [['node_required_manual'], 'env:pending node:error(phaseNodeRequiredManual) cli:pending onboard:pending finish:pending'],
    [
      ['stage_cli_install_begin', 'running_official_install_ps1_wait', 'official_install_ps1_finished'],
      'env:pending node:done(phaseReady) cli:done(phaseCliRunning) onboard:pending finish:pending',
    ],
    [
      ['openclaw_already_installed', 'onboard_prepare', 'onboard_exec'],
      'env:pending node:pending cli:done(phaseCliAlreadyInstalled) onboard:active(phaseOnboardExec) finish:pending',
    ],
    [['onboard_exec', 'script_finished_ok'], 'env:pending node:pending cli:pending onboard:done(phaseOnboardExec) finish:done'],
    [['skip_onboard_exit'], 'env:pending node:pending cli:pending onboard:done(phaseOnboardSkipped) finish:done'],
    [['no_such_phase', 'constructor', 'toString', ''], 'env:pending node:pending cli:pending onboard:pending finish:pending'],
  ])('%j', (keys, expected) => {
    expect(after(...keys)).toBe(expected)
  })

  it('shows the native detail text on the environment step only while it runs', () => {
    const steps = freshInstallSteps()
    applyEnvDetail(steps, 'too early')
    expect(steps[0]?.detail).toBeUndefined()
    applyInstallPhase(steps, 'precheck_ok')
    applyEnvDetail(steps, 'Script ready, starting…')
    expect(steps[0]).toMatchObject({ detail: 'Script ready, starting…', detailIsText: true })
    // A later key's catalogue detail replaces the text again.
    applyInstallPhase(steps, 'env_path_ok')
    applyInstallPhase(steps, 'node_not_found')
    expect(steps[1]).toMatchObject({ detail: 'wizard.phaseNodeNotFound', detailIsText: false })
  })
})

describe('markInstallFailure', () => {
  it.each([
    [
      'the first running step turns red',
      ['env_path_ok', 'stage_cli_install_begin'],
      'env:done node:error(phaseEnvChecking) cli:active(phaseCliBegin) onboard:pending finish:pending',
    ],
    ['a script that never started marks the environment step', [], 'env:error(phaseEnvFailedToStart) node:pending cli:pending onboard:pending finish:pending'],
    ['nothing running after the first step: nothing changes', ['env_path_ok', 'node_ok'], 'env:done node:done(phaseNodeOk) cli:pending onboard:pending finish:pending'],
  ])('%s', (_name, keys, expected) => {
    const steps = freshInstallSteps()
    for (const key of keys) applyInstallPhase(steps, key)
    markInstallFailure(steps)
    expect(picture(steps)).toBe(expected)
  })
})

describe('the result log', () => {
  it('yields the phase keys of tagged lines on either stream, in order', () => {
    const log = [
      '--- streamed ---',
      '\t[stdout] [ensure-openclaw] ui=env_path_ok',
      '\t[stderr] [ensure-openclaw] ui=node_not_found',
      '\t[stdout] npm warn something ui=fake',
      '\t[stdout] [ensure-openclaw] ui=node_install_msi extra words',
      '[ensure-openclaw] ui=node_ok',
    ].join('\n')
    expect(phaseKeysOfResultLog(log)).toEqual(['env_path_ok', 'node_not_found', 'node_install_msi', 'node_ok'])
  })

  it.each([
    ['', true],
    ['--- streamed ---\n', true],
    ['--- streamed ---\n  \n', true],
    ['--- streamed ---\n\t[stderr] bash: no such file', false],
  ])('%j is blank: %s', (log, blank) => {
    expect(resultLogIsBlank(log)).toBe(blank)
  })
})

describe('formatElapsed', () => {
  it.each([
    [0, '00:00'],
    [9, '00:09'],
    [61, '01:01'],
    [3599, '59:59'],
    [3600, '60:00'],
    [-3, '00:00'],
  ])('%d s → %s', (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text)
  })
})
