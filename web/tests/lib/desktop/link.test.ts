import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nativeErrorText, nativeResultErrorText } from '../../../src/lib/desktop/errors'
import { isHttpLink, openExternalLink } from '../../../src/lib/desktop/link'
import { connectUiText } from '../../../src/lib/uiText'
import { FakeBridge, installBridge, removeBridge } from '../../support/fakeBridge'
import { testCatalogue } from '../../support/gateway'

beforeEach(() => connectUiText(testCatalogue('en')))
afterEach(() => {
  removeBridge()
  connectUiText(null)
})

/** The native command's own checks, as the shell answers them. */
function shellOpeningLinks(): FakeBridge {
  return installBridge(
    new FakeBridge((key, args) => {
      if (key !== 'shell_open_external_url') throw `Command ${key} not found`
      const url = String(args.url).trim()
      if (url === '') return { ok: false, errorKey: 'shellExternalEmpty', error: '链接不能为空' }
      if (!/^(https?:\/\/|mailto:)/i.test(url))
        return { ok: false, errorKey: 'shellExternalScheme', error: '仅支持打开 http/https/mailto 外链' }
      return { ok: true }
    }),
  )
}

describe('isHttpLink', () => {
  it.each([
    [' HTTPS://example.com ', true],
    ['http://x', true],
    ['mailto:a@b.c', false],
    ['ftp://x', false],
    ['https:/x', false],
  ])('%j → %s', (text, expected) => expect(isHttpLink(text)).toBe(expected))
})

describe('openExternalLink', () => {
  it('gives false for a blank address and calls nothing', async () => {
    const bridge = shellOpeningLinks()
    await expect(openExternalLink('  \t ')).resolves.toBe(false)
    expect(bridge.calls).toEqual([])
  })

  it('opens through the native side with the trimmed address', async () => {
    const bridge = shellOpeningLinks()
    await expect(openExternalLink('  https://example.com/a  ')).resolves.toBe(true)
    expect(bridge.calls).toEqual([{ key: 'shell_open_external_url', args: { url: 'https://example.com/a' } }])
  })

  it('fails with the localised scheme message of the native result', async () => {
    shellOpeningLinks()
    await expect(openExternalLink('ftp://example.com')).rejects.toThrow('Only http/https/mailto links can be opened')
  })

  it('falls back to the catalogue text when the native result has no text', async () => {
    installBridge(new FakeBridge(() => ({ ok: false })))
    await expect(openExternalLink('https://x')).rejects.toThrow('Failed to open link')
  })

  it('rejects with the rejection of the command call', async () => {
    installBridge(
      new FakeBridge(() => {
        throw 'Command shell_open_external_url not allowed by ACL'
      }),
    )
    await expect(openExternalLink('https://x')).rejects.toBe('Command shell_open_external_url not allowed by ACL')
  })

  it('opens a new tab without opener or referrer in a plain browser', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await expect(openExternalLink(' https://example.com ')).resolves.toBe(true)
    expect(open).toHaveBeenCalledWith('https://example.com', '_blank', 'noopener,noreferrer')
  })

})

describe('native error texts', () => {
  it.each([
    ['a known key', { ok: false, errorKey: 'shellExternalScheme', error: 'zh text' }, 'Only http/https/mailto links can be opened'],
    ['a known key with detail', { ok: false, errorKey: 'saveBase64DecodeFailed', detail: 'bad byte', error: 'x' }, 'Could not decode the image: bad byte'],
    ['an unknown key', { ok: false, errorKey: 'somethingNew', error: '原文' }, '原文'],
    ['no key', { ok: false, error: '原文' }, '原文'],
    ['nothing', { ok: false }, ''],
    ['not an object', null, ''],
  ])('a result with %s', (_name, result, expected) => expect(nativeResultErrorText(result)).toBe(expected))

  it.each([
    ['a known key-value code, padded', ' KV_KEY_NOT_ALLOWED\n', 'Storage key not allowed'],
    ['a code the catalogue lacks', 'KV_VALUE_TOO_LARGE', 'KV_VALUE_TOO_LARGE'],
    ['an Error', new Error('磁盘已满'), '磁盘已满'],
    ['another value', 42, '42'],
  ])('a rejection with %s', (_name, thrown, expected) => expect(nativeErrorText(thrown)).toBe(expected))
})
