// Result shapes callers read. The calls themselves are typed invokeCommand (lib/desktop/commands), in
// the calling area's native.ts or the store that owns them.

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
