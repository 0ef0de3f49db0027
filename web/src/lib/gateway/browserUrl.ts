// In a plain browser the page has no gateway settings of its own and connects to the default address. A
// loopback address stored under BROWSER_GATEWAY_URL_KEY (by a test or a developer, before the page loads)
// takes its place, so a browser run can use a gateway on any port. Other hosts are ignored: the page
// signs in with its device identity and must not be pointed elsewhere.
import { trimmedOrNull } from '../text'

export const BROWSER_GATEWAY_URL_KEY = 'tolvane-gateway-url'

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]'])

export function browserGatewayUrl(): string | null {
  let stored: string | null
  try {
    stored = globalThis.localStorage?.getItem(BROWSER_GATEWAY_URL_KEY) ?? null
  } catch {
    return null
  }
  const text = trimmedOrNull(stored)
  if (text === null || !URL.canParse(text)) return null
  const url = new URL(text)
  return (url.protocol === 'ws:' || url.protocol === 'wss:') && LOOPBACK_HOSTS.has(url.hostname) ? text : null
}
