// The install run's step list and how the install script's phase keys move it. Pure: the wizard's install
// store owns the list and hands it in.

export type InstallStepId = 'env' | 'node' | 'cli' | 'onboard' | 'finish'
export type InstallStepStatus = 'pending' | 'active' | 'done' | 'error'

export interface InstallStep {
  id: InstallStepId
  /** Catalogue key of the label. */
  label: string
  status: InstallStepStatus
  /** Catalogue key of the detail, or a text the native side sent (see detailIsText). */
  detail?: string
  /** True when `detail` is a text to show as it is rather than a catalogue key. */
  detailIsText?: boolean
}

const STEP_LABELS: ReadonlyArray<[InstallStepId, string]> = [
  ['env', 'wizard.stepEnv'],
  ['node', 'wizard.stepNode'],
  ['cli', 'wizard.stepCli'],
  ['onboard', 'wizard.stepOnboard'],
  ['finish', 'wizard.stepFinish'],
]

export function freshInstallSteps(): InstallStep[] {
  return STEP_LABELS.map(([id, label]) => ({ id, label, status: 'pending' }))
}

/** One step change: the step, its new status and, when given, the catalogue key of its new detail. */
type StepChange = [InstallStepId, InstallStepStatus, string?]

export const INSTALL_PHASES: Readonly<Record<string, readonly StepChange[]>> = {
  precheck_ok: [['env', 'active', 'wizard.phasePrecheck']],
  env_begin: [['env', 'active']],
  env_path_ok: [
    ['env', 'done'],
    ['node', 'active', 'wizard.phaseEnvChecking'],
  ],
  node_ok: [['node', 'done', 'wizard.phaseNodeOk']],
  node_not_found: [['node', 'active', 'wizard.phaseNodeNotFound']],
  node_install_begin: [['node', 'active', 'wizard.phaseNodeInstallBegin']],
  node_install_winget: [['node', 'active', 'wizard.phaseNodeInstallWinget']],
  node_install_msi: [['node', 'active', 'wizard.phaseNodeInstallMsi']],
  node_required_manual: [['node', 'error', 'wizard.phaseNodeRequiredManual']],
  stage_cli_install_begin: [['cli', 'active', 'wizard.phaseCliBegin']],
  downloading_official_install_ps1: [['cli', 'active', 'wizard.phaseCliDownloading']],
  running_official_install_ps1_wait: [['cli', 'active', 'wizard.phaseCliRunning']],
  official_install_ps1_finished: [
    ['cli', 'done'],
    ['node', 'done', 'wizard.phaseReady'],
  ],
  openclaw_already_installed: [
    ['cli', 'done', 'wizard.phaseCliAlreadyInstalled'],
    ['onboard', 'active', 'wizard.phaseOnboardWaiting'],
  ],
  onboard_prepare: [['onboard', 'active', 'wizard.phaseOnboardPrepare']],
  onboard_exec: [['onboard', 'active', 'wizard.phaseOnboardExec']],
  script_finished_ok: [
    ['onboard', 'done'],
    ['finish', 'done'],
  ],
  skip_onboard_exit: [
    ['onboard', 'done', 'wizard.phaseOnboardSkipped'],
    ['finish', 'done'],
  ],
}

function setStep(steps: InstallStep[], id: InstallStepId, status: InstallStepStatus, detail?: string): void {
  const step = steps.find((entry) => entry.id === id)
  if (!step) return
  step.status = status
  if (detail !== undefined) {
    step.detail = detail
    step.detailIsText = false
  }
}

/** Applies a phase key; unknown keys change nothing. Own members only, so "constructor" is unknown too. */
export function applyInstallPhase(steps: InstallStep[], key: string): void {
  const changes = Object.prototype.hasOwnProperty.call(INSTALL_PHASES, key) ? INSTALL_PHASES[key] : undefined
  for (const [id, status, detail] of changes ?? []) setStep(steps, id, status, detail)
}

/** The native side's own detail text for the environment step, shown while that step runs. */
export function applyEnvDetail(steps: InstallStep[], detail: string): void {
  const env = steps.find((entry) => entry.id === 'env')
  if (env?.status !== 'active') return
  env.detail = detail
  env.detailIsText = true
}

/** The step that was running turns red; a script that never started marks the environment step. */
export function markInstallFailure(steps: InstallStep[]): void {
  const active = steps.find((entry) => entry.status === 'active')
  if (active) {
    active.status = 'error'
    return
  }
  const env = steps.find((entry) => entry.id === 'env')
  if (env?.status === 'pending') setStep(steps, 'env', 'error', 'wizard.phaseEnvFailedToStart')
}

const PHASE_LINE = /^\[ensure-openclaw\] ui=(\S+)/

/** The phase key an output line of the install script carries, or null. */
export function phaseKeyOfLine(line: string): string | null {
  return PHASE_LINE.exec(line)?.[1] ?? null
}

const STREAM_TAG = /^\t?\[(?:stdout|stderr)\] /

/** Phase keys of the result's `log`, in order: each line without its tab and stream tag. */
export function phaseKeysOfResultLog(log: string): string[] {
  const keys: string[] = []
  for (const raw of log.split(/\r?\n/)) {
    const key = phaseKeyOfLine(raw.replace(STREAM_TAG, ''))
    if (key !== null) keys.push(key)
  }
  return keys
}

export const STREAMED_MARKER = '--- streamed ---'

/** True when the result's `log` holds no output once the streamed marker is left out. */
export function resultLogIsBlank(log: string): boolean {
  return log.split(STREAMED_MARKER).join('').trim() === ''
}

/** Whole seconds as two-digit minutes, a colon and two-digit seconds. */
export function formatElapsed(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds))
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`
}
