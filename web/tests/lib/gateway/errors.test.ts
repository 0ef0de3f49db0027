import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { gatewayDebugLog, summarizeChatPayload, summarizeGatewayEvent } from '../../../src/lib/gateway/debug'
import { GatewayRequestError, gatewayErrorText } from '../../../src/lib/gateway/errors'
import { connectUiText } from '../../../src/lib/uiText'
import { testCatalogue } from '../../support/gateway'

describe('gatewayErrorText', () => {
  beforeEach(() => connectUiText(testCatalogue('en')))
  afterEach(() => connectUiText(null))

  it.each([
    ['a code with a hint', new GatewayRequestError('NOT_FOUND', ' gone '), 'Resource not found (session or task may have expired). (gone)'],
    ['a lower-case code', new GatewayRequestError('unauthorized', 'bad token'), 'Authentication failed: ensure TOKEN or PASSWORD in your environment matches the gateway. (bad token)'],
    ['a blank message', new GatewayRequestError('unavailable', '  '), 'Gateway unavailable or request timed out. Try again later. (UNAVAILABLE)'],
    ['a code without a hint', new GatewayRequestError('PAIRING_REQUIRED', 'pairing required'), 'pairing required'],
    ['a code without a hint, blank message', new GatewayRequestError('PAIRING_REQUIRED', ''), 'PAIRING_REQUIRED'],
    ['another error', new Error('gateway not connected'), 'gateway not connected'],
    ['a text', 'plain', 'plain'],
  ])('%s', (_name, error, expected) => expect(gatewayErrorText(error)).toBe(expected))

  it('uses the Chinese format in Chinese', () => {
    connectUiText(testCatalogue('zh'))
    expect(gatewayErrorText(new GatewayRequestError('UNAVAILABLE', 'request failed'))).toBe(
      '网关暂不可用或请求超时，请稍后重试。（request failed）',
    )
  })
})

describe('gateway debug log', () => {
  afterEach(() => localStorage.clear())

  it.each([
    [null, 0],
    ['0', 0],
    ['true', 0],
    ['1', 1],
  ])('with the switch at %j writes %i lines', (value, lines) => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {})
    if (value !== null) localStorage.setItem('tolvane_debug_gateway', value)
    gatewayDebugLog('label', { a: 1 })
    expect(info).toHaveBeenCalledTimes(lines)
    if (lines) expect(info).toHaveBeenCalledWith('[tolvane][gateway-push]', 'label', { a: 1 })
  })

  it('summarises chat payloads without their content', () => {
    const long = 'e'.repeat(121)
    expect(summarizeChatPayload(undefined)).toEqual({ payload: 'undefined' })
    expect(summarizeChatPayload(null)).toEqual({ payload: 'null' })
    expect(summarizeChatPayload([1])).toEqual({ type: 'array' })
    expect(summarizeChatPayload('x')).toEqual({ type: 'string' })
    expect(summarizeChatPayload({ sessionKey: 'k', state: 'delta', runId: 'r', message: 'twelve chars', errorMessage: long })).toEqual({
      sessionKey: 'k',
      state: 'delta',
      runId: 'r',
      message: 'string(12)',
      errorMessage: `${'e'.repeat(120)}…`,
    })
    expect(summarizeChatPayload({ message: [1, 2, 3] }).message).toBe('array(3)')
    expect(summarizeChatPayload({ message: { content: 'secret' } }).message).toBe('object')
  })

  it('summarises other events by their member names', () => {
    const payload = Object.fromEntries(Array.from({ length: 14 }, (_, i) => [`k${i}`, i]))
    expect(summarizeGatewayEvent({ event: 'agent', seq: 3, payload })).toEqual({
      event: 'agent',
      seq: 3,
      payload: { keys: Object.keys(payload).slice(0, 12), keyCount: 14 },
    })
    expect(summarizeGatewayEvent({ event: 'tick', payload: 5 })).toEqual({ event: 'tick', seq: null, payload: { kind: 'number' } })
  })
})
