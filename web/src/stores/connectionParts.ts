// The code that only runs once a gateway connection exists: the client, the checks of what the gateway
// sends, and the handlers of its events and answers (stores/connectionCode lists them). None of it is
// needed to draw the first screen, so it loads with the first connect, in one piece and before the client
// is made: no frame can arrive before the code that handles it is there.
//
// Used by other code:
//   loadConnectionParts() -> the parts (the gateway store, before it creates a client)
//   loadedConnectionParts() -> the parts, or null before the first connect loaded them (the stores'
//     actions, which call into them synchronously so that events keep their arrival order)
import { shallowRef } from 'vue'
import { withLaterTexts } from '../i18n/switchLocale'
import { loadOnce } from '../lib/loadOnce'

export type ConnectionParts = typeof import('./connectionCode')

// A ref, so that a computed value reading the parts is computed again once they are there.
const loaded = shallowRef<ConnectionParts | null>(null)

// With the catalogue's later part: what the gateway sends may be told in any of its texts. A load that
// failed is tried again by the next connect.
export const loadConnectionParts: () => Promise<ConnectionParts> = loadOnce(() =>
  withLaterTexts(() => import('./connectionCode'))().then((parts) => (loaded.value = parts)),
)

export function loadedConnectionParts(): ConnectionParts | null {
  return loaded.value
}
