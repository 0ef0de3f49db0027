// Decisions the frame takes when it starts: whether and when to open the gateway connection, and
// whether to remind the user that the first-run set-up is unfinished.
import { isDesktop } from './bridge'
import { invokeCommand } from './desktop/commands'
import { hasPrimaryModel } from './firstRunState'
import { isRecord } from './isRecord'

/** Browser mode: the page has nothing to wait for but its own first render. */
export const BROWSER_CONNECT_DELAY_MS = 150

interface SetupStatus {
  openclawDirExists?: unknown
  openclawConfigState?: unknown
  openclawCli?: unknown
  controlUiAllowedOriginsMerged?: unknown
}

function asSetupStatus(answer: unknown): SetupStatus {
  return typeof answer === 'object' && answer !== null ? (answer as SetupStatus) : {}
}

/** A home folder without the command-line tool cannot start a gateway: the wizard offers the install. */
function gatewayInstalled(status: SetupStatus): boolean {
  const toolMissing = isRecord(status.openclawCli) && status.openclawCli.ok !== true
  return status.openclawDirExists === true && status.openclawConfigState !== 'missing' && !toolMissing
}

/** The two native reads the start-up decisions take; undefined in a plain browser. */
export interface StartupNative {
  setupStatus(): Promise<unknown>
  modelConfig(): Promise<unknown>
}

/** The application's reads, or undefined outside it. */
export function startupNative(): StartupNative | undefined {
  if (!isDesktop()) return undefined
  return {
    setupStatus: () => invokeCommand('get_open_claw_setup_status', {}),
    modelConfig: () => invokeCommand('read_open_claw_model_config', {}),
  }
}

export interface StartupConnectDeps {
  native: StartupNative | undefined
  connect(): unknown
  scheduleConnect(): void
  restartGatewayAndDisconnect(): Promise<boolean>
  isModelSetupComplete(): boolean
  sleep(ms: number): Promise<void>
}

export async function runStartupConnect(deps: StartupConnectDeps): Promise<void> {
  const { native } = deps
  if (!native) {
    await deps.sleep(BROWSER_CONNECT_DELAY_MS)
    deps.connect()
    return
  }
  let status: SetupStatus
  try {
    status = asSetupStatus(await native.setupStatus())
  } catch {
    deps.scheduleConnect()
    return
  }
  // The gateway must reload the origins list that was just extended, or it refuses this page.
  if (status.controlUiAllowedOriginsMerged === true) await deps.restartGatewayAndDisconnect()
  // Otherwise the first-run wizard connects once the gateway is installed.
  if (gatewayInstalled(status) && deps.isModelSetupComplete()) deps.scheduleConnect()
}

export interface OnboardingBannerDeps {
  native: StartupNative | undefined
  modelSetupDeferred: boolean
  isModelReminderDue(): boolean
  isModelSetupComplete(): boolean
  markModelSetupComplete(): void
}

/** Whether the first-run-incomplete banner shows; never rejects. */
export async function evaluateOnboardingBanner(deps: OnboardingBannerDeps): Promise<boolean> {
  const { native } = deps
  if (!native || deps.modelSetupDeferred || !deps.isModelReminderDue()) return false
  let status: SetupStatus
  try {
    status = asSetupStatus(await native.setupStatus())
  } catch {
    return !deps.isModelSetupComplete()
  }
  // A missing installation is the wizard's to handle, not a reminder's.
  if (!gatewayInstalled(status)) return false
  if (deps.isModelSetupComplete()) return false
  try {
    if (hasPrimaryModel(await native.modelConfig())) {
      deps.markModelSetupComplete()
      return false
    }
  } catch {
    // Unknown is treated as unfinished.
  }
  return true
}
