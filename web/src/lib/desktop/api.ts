// Result shapes callers read, and the last two calls of the older desktop API object.
//
// Every other native call is a typed invokeCommand (lib/desktop/commands), in the calling area's native.ts;
// the object below stays only until the app-wide stores that still use it move to invokeCommand too.
import { isDesktop } from '../bridge'
import { invokeCommand } from './commands'

/** The result style {ok, error, errorKey?, detail?} of many commands. */
export interface NativeResult {
  ok: boolean
  error?: string
  errorKey?: string
  detail?: string
  [member: string]: unknown
}

export interface GatewayLocalConfig {
  url?: string
  token?: string
  password?: string
  autoStartOpenClaw?: boolean
  stopManagedGatewayOnQuit?: boolean
  openclawExecutable?: string
}

export type EnsureGatewayResult = { ok: true; started: boolean } | { ok: false; error: string }

export interface DesktopApi {
  ensureOpenClawGateway(options: { wsUrl: string }): Promise<EnsureGatewayResult>
  readWorkspaceIdentity(): Promise<unknown>
}

/** The object inside the application, undefined in a plain browser. */
export function getTolvaneDesktopApi(): DesktopApi | undefined {
  if (!isDesktop()) return undefined
  return {
    ensureOpenClawGateway: ({ wsUrl }) =>
      invokeCommand('ensure_open_claw_gateway', { wsUrl }) as Promise<EnsureGatewayResult>,
    readWorkspaceIdentity: () => invokeCommand('read_workspace_identity', {}),
  }
}
