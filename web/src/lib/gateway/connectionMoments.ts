// The moments of a connection and its timings, shared by the gateway store and the code that runs a
// connection (stores/connected/gatewayConnection), which loads later: a leaf, so neither imports the other.
//
// Used by other code:
//   GatewayStatus; CONNECTED_EVENT (after each hello, payload the hello), SESSIONS_RESYNC_EVENT (4 s after a
//   started gateway's hello, and 20 s after every hello), ANY_GATEWAY_EVENT (every frame from the gateway)

export type GatewayStatus = 'disconnected' | 'connecting' | 'connected' | 'error'

// Names the page gives to moments of the connection; gateway event names never start with "tolvane.".
export const CONNECTED_EVENT = 'tolvane.connected'
export const SESSIONS_RESYNC_EVENT = 'tolvane.sessions.resync'
/** Subscribes to every frame the gateway sends. */
export const ANY_GATEWAY_EVENT = '*'

export const GATEWAY_RESTART_RECONNECT_MS = 3_000
// Longer than the client's wait for the challenge (28 s) plus its longest backoff, so only a gateway that
// takes connections and never answers them runs into it.
export const CONNECT_TIME_LIMIT_MS = 45_000
export const GATEWAY_START_SETTLE_MS = 400
export const PAIRING_POLL_MS = 15_000
export const PAIRING_RECHECK_MS = 1_500
export const STARTED_GATEWAY_RESYNC_MS = 4_000
export const BACKGROUND_RESYNC_MS = 20_000
