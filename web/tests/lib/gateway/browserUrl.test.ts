import { afterEach, describe, expect, it } from 'vitest'
import { BROWSER_GATEWAY_URL_KEY, browserGatewayUrl } from '../../../src/lib/gateway/browserUrl'

afterEach(() => localStorage.clear())

describe('browserGatewayUrl', () => {
  it.each([
    [null, null],
    ['   ', null],
    ['not a url', null],
    [' ws://127.0.0.1:20345 ', 'ws://127.0.0.1:20345'],
    ['ws://localhost:20345', 'ws://localhost:20345'],
    ['wss://[::1]:20345', 'wss://[::1]:20345'],
    ['ws://192.168.1.5:18789', null],
    ['ws://127.0.0.1.evil.example:18789', null],
    ['http://127.0.0.1:18789', null],
  ])('takes %j as %j', (stored, expected) => {
    if (stored !== null) localStorage.setItem(BROWSER_GATEWAY_URL_KEY, stored)
    expect(browserGatewayUrl()).toBe(expected)
  })
})
