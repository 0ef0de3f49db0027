// The first-run wizard's native commands. Each resolves with the command's answer and rejects with its
// error text.
import { invokeCommand } from '@/lib/desktop/commands'

/** { openclawDirExists, openclawConfigState, openclawCli, nodeOk, ..., controlUiAllowedOriginsMerged } */
export const readSetupStatus = () => invokeCommand('get_open_claw_setup_status', {})

/** { ok, exitCode, log, error? }; progress arrives as the install's phase and log events meanwhile. */
export const runInstallScript = () =>
  invokeCommand('run_ensure_openclaw_windows_install', { skipOnboard: false, upgrade: false })

/** { ok, error? } */
export const installPlugin = (packageSpec: string) =>
  invokeCommand('openclaw_plugins_install', { packageSpec, clawhubToken: null, clawhubRegistry: null })
