import { afterEach, describe, expect, it, vi } from 'vitest'
import en from '../../src/locales/en.json'
import zh from '../../src/locales/zh.json'
import { i18n } from '../../src/i18n'
import { cataloguePart, LATER_NAMESPACES } from '../../src/i18n/catalogueParts'
import zhFirst from '../../src/locales/zh.json?part=first'
import enLater from '../../src/locales/en.json?part=later'

type Catalogue = Record<string, unknown>

/** Every key path of a catalogue with its text. */
function entries(catalogue: Catalogue, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [name, value] of Object.entries(catalogue)) {
    const path = prefix ? `${prefix}.${name}` : name
    if (typeof value === 'string') out.set(path, value)
    else for (const [key, text] of entries(value as Catalogue, path)) out.set(key, text)
  }
  return out
}

/** Named placeholders, and the quoted literals that stand for characters the syntax reserves. */
function placeholders(text: string): string[] {
  return [...text.matchAll(/\{([^}]*)\}/g)].map((match) => match[1] ?? '').sort()
}

const zhTexts = entries(zh)
const enTexts = entries(en)
const { global } = i18n

afterEach(() => {
  global.locale.value = 'zh'
})

describe('the two catalogues', () => {
  it('hold the same key paths, in the same order', () => {
    expect([...enTexts.keys()]).toEqual([...zhTexts.keys()])
    expect(zhTexts.size).toBe(1137)
    expect(Object.keys(zh)).toHaveLength(37)
  })

  it('use the same placeholders in every text', () => {
    const differing = [...zhTexts]
      .filter(([key, text]) => placeholders(text).join() !== placeholders(enTexts.get(key) ?? '').join())
      .map(([key]) => key)
    expect(differing).toEqual([])
  })

  it('carry markup only in the texts that are inserted as markup', () => {
    const markup = [
      'shell.messagesFiltered',
      'preview.hint',
      'preview.loHint',
      'preview.officeHint',
      'preview.officeNoEmbed',
      'preview.officeHttps',
      'preview.officeLocal',
    ]
    for (const texts of [zhTexts, enTexts]) {
      expect([...texts].filter(([, text]) => /<\/?strong>/.test(text)).map(([key]) => key)).toEqual(markup)
    }
  })

  it('leave no empty text', () => {
    for (const texts of [zhTexts, enTexts]) {
      expect([...texts].filter(([, text]) => text.trim() === '').map(([key]) => key)).toEqual([])
    }
  })
})

describe('rendering', () => {
  it.each(['zh', 'en'] as const)('renders every %s text without a syntax error', (locale) => {
    global.locale.value = locale
    const onError = vi.spyOn(console, 'warn').mockImplementation(() => {})
    for (const [key, text] of locale === 'zh' ? zhTexts : enTexts) {
      const params = Object.fromEntries([...text.matchAll(/\{(\w+)\}/g)].map(([, name]) => [name, `<${name}>`]))
      const expected = text.replace(/\{'([^']*)'\}/g, '$1').replace(/\{(\w+)\}/g, '<$1>')
      expect(global.t(key, params), key).toBe(expected)
    }
    expect(onError).not.toHaveBeenCalled()
  })

  it.each([
    ['zh', '网关已连接，ws://127.0.0.1:18789'],
    ['en', 'Gateway connected, ws://127.0.0.1:18789'],
  ] as const)('fills a named placeholder (%s)', (locale, expected) => {
    global.locale.value = locale
    expect(global.t('conn.ledConnected', { url: 'ws://127.0.0.1:18789' })).toBe(expected)
  })

  it('shows nothing for a missing parameter and JSON for a list', () => {
    expect(global.t('gatewayConn.disconnectedCodeOnly')).toBe('已断开（）')
    const list = global.t('doctor.warnApiKeys', { list: ['a', 'b'] })
    expect(list).toBe('以下服务缺少 API Key：[\n  "a",\n  "b"\n]')
  })

  it('writes the literal at sign of an install command, naming the pinned release', () => {
    expect(global.t('wizard.installNoOutputSuggest')).toContain('npm install -g openclaw@2026.5.7')
  })

  it('tells whether the current catalogue has a key, without falling back', () => {
    expect(global.te('nativeErr.kvKeyTooLong')).toBe(true)
    expect(global.te('nativeErr.noSuchErrorKey')).toBe(false)
  })

  it('falls back to Chinese, and shows the key path of a text no catalogue has', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    global.mergeLocaleMessage('zh', { catalogueTest: { onlyChinese: '仅中文' } } as never)
    global.locale.value = 'en'

    expect(global.t('catalogueTest.onlyChinese')).toBe('仅中文')
    expect(warn).not.toHaveBeenCalled()
    expect(global.t('catalogueTest.nowhere')).toBe('catalogueTest.nowhere')
    expect(warn).toHaveBeenCalledOnce()
  })
})

describe('the catalogue parts', () => {
  it.each([
    ['zh', zh],
    ['en', en],
  ])('split the %s catalogue by namespace, nothing lost, repeated or misnamed', (_, catalogue: Catalogue) => {
    const first = Object.keys(cataloguePart(catalogue, 'first'))
    const later = Object.keys(cataloguePart(catalogue, 'later'))
    expect([...first, ...later].sort()).toEqual(Object.keys(catalogue).sort())
    expect(later.sort()).toEqual([...LATER_NAMESPACES].sort())
  })

  it('are what the build imports', () => {
    expect(zhFirst).toEqual(cataloguePart(zh, 'first'))
    expect(enLater).toEqual(cataloguePart(en, 'later'))
  })
})
