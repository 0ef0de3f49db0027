// The gateway area's native commands: the application's own gateway settings (address, credentials, start
// and stop of the local gateway).
import type { GatewayLocalConfig } from '@/lib/desktop/api'
import { invokeCommand } from '@/lib/desktop/commands'

/** The stored settings; members missing when never set. */
export const readLocalConfig = () => invokeCommand('read_gateway_local_config', {})

/** { ok, error?, errorKey?, detail? } */
export const writeLocalConfig = (data: Required<GatewayLocalConfig>) => invokeCommand('write_gateway_local_config', { data })
