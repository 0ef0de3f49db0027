// Decisions the frame takes when it starts: whether and when to open the gateway connection, and
// whether to remind the user that the first-run set-up is unfinished.
import type { DesktopPreload } from './desktop/api'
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

export interface StartupConnectDeps {
  api: DesktopPreload | undefined
  connect(): unknown
  scheduleConnect(): void
  restartGatewayAndDisconnect(): Promise<boolean>
  isModelSetupComplete(): boolean
  sleep(ms: number): Promise<void>
}

export async function runStartupConnect(deps: StartupConnectDeps): Promise<void> {
  const { api } = deps
  if (!api) {
    await deps.sleep(BROWSER_CONNECT_DELAY_MS)
    deps.connect()
    return
  }
  if (typeof api.getOpenClawSetupStatus !== 'function') {
    deps.scheduleConnect()
    return
  }
  let status: SetupStatus
  try {
    status = asSetupStatus(await api.getOpenClawSetupStatus())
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
  api: DesktopPreload | undefined
  modelSetupDeferred: boolean
  isModelReminderDue(): boolean
  isModelSetupComplete(): boolean
  markModelSetupComplete(): void
}

/** Whether the first-run-incomplete banner shows; never rejects. */
export async function evaluateOnboardingBanner(deps: OnboardingBannerDeps): Promise<boolean> {
  const { api } = deps
  if (!api || deps.modelSetupDeferred || !deps.isModelReminderDue()) return false
  if (typeof api.getOpenClawSetupStatus !== 'function') return !deps.isModelSetupComplete()
  let status: SetupStatus
  try {
    status = asSetupStatus(await api.getOpenClawSetupStatus())
  } catch {
    return !deps.isModelSetupComplete()
  }
  // A missing installation is the wizard's to handle, not a reminder's.
  if (!gatewayInstalled(status)) return false
  if (deps.isModelSetupComplete()) return false
  if (typeof api.readOpenClawModelConfig === 'function') {
    try {
      if (hasPrimaryModel(await api.readOpenClawModelConfig())) {
        deps.markModelSetupComplete()
        return false
      }
    } catch {
      // Unknown is treated as unfinished.
    }
  }
  return true
}
