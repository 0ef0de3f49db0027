import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { useI18n } from 'vue-i18n'
import { i18n, loadUiLocaleMessages } from '../../src/i18n'
import { cataloguePart } from '../../src/i18n/catalogueParts'
import {
  detectInitialUiLocale,
  LOCALE_STORAGE_KEY,
  normalizeUiLocale,
} from '../../src/i18n/locale'
import { loadLaterUiTexts, pushLocaleToNative, setUiLocale, syncLocaleAtBoot } from '../../src/i18n/switchLocale'
import zh from '../../src/locales/zh.json'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'

beforeEach(() => {
  localStorage.clear()
})

afterEach(() => {
  vi.unstubAllGlobals()
  removeBridge()
  i18n.global.locale.value = 'zh'
})

function webView(languages: unknown, language: string | undefined): void {
  vi.stubGlobal('navigator', { languages, language })
}

describe('normalizeUiLocale', () => {
  it.each([
    [' ZH-cn ', 'zh'],
    ['zh-TW', 'zh'],
    ['zh', 'zh'],
    ['en-GB', 'en'],
    ['fr', 'en'],
    ['', 'en'],
    [null, 'en'],
    [undefined, 'en'],
  ])('%j gives %s', (text, expected) => {
    expect(normalizeUiLocale(text)).toBe(expected)
  })
})

describe('detectInitialUiLocale', () => {
  it.each([
    ['Traditional Chinese first', ['zh-TW', 'en-US'], 'en-US', 'zh'],
    ['British English first', ['en-GB', 'zh-CN'], 'en-GB', 'en'],
    ['blank entries are skipped', ['  ', 'zh-HK'], 'en', 'zh'],
    ['an empty list falls back to the single language', [], 'ZH-cn', 'zh'],
    ['no list at all', undefined, 'zh-CN', 'zh'],
    ['nothing known', undefined, undefined, 'en'],
  ])('%s', (_name, languages, language, expected) => {
    webView(languages, language)
    expect(detectInitialUiLocale()).toBe(expected)
  })

  it('prefers the stored choice over a Chinese web view', () => {
    webView(['zh-CN'], 'zh-CN')
    localStorage.setItem(LOCALE_STORAGE_KEY, 'en')
    expect(detectInitialUiLocale()).toBe('en')
  })

  it('treats any other stored text as no choice', () => {
    webView(['zh-CN'], 'zh-CN')
    localStorage.setItem(LOCALE_STORAGE_KEY, 'EN')
    expect(detectInitialUiLocale()).toBe('zh')
  })
})

describe('setUiLocale', () => {
  it('switches every text, remembers the choice and updates <html lang>', () => {
    setUiLocale('en')
    expect(i18n.global.t('shell.messagesTitle')).toBe('Messages')
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('en')
    expect(document.documentElement.lang).toBe('en')

    setUiLocale('zh')
    expect(i18n.global.t('shell.messagesTitle')).toBe('消息')
    expect(document.documentElement.lang).toBe('zh-CN')
  })

  it('fetches the English catalogue the first time it is chosen, switches with its first part, then gets the rest', async () => {
    i18n.global.setLocaleMessage('en', {} as never)
    const switching = setUiLocale('en')
    expect(i18n.global.locale.value).toBe('zh')
    await switching
    expect(i18n.global.t('shell.messagesTitle')).toBe('Messages')
    expect(document.documentElement.lang).toBe('en')
    await loadUiLocaleMessages('en', 'all')
    expect(i18n.global.t('cron.dialogTitle')).toBe('Scheduled Tasks')
  })

  it('shows a later screen\'s text as soon as the later part arrives, in place', async () => {
    i18n.global.setLocaleMessage('zh', cataloguePart(zh, 'first') as never)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const Title = defineComponent({
      setup() {
        const { t } = useI18n()
        return () => h('h2', [t('cron.dialogTitle'), ' · ', t('shell.messagesTitle')])
      },
    })
    const shown = mount(Title, { global: { plugins: [i18n] } })
    try {
      expect(shown.text()).toBe('cron.dialogTitle · 消息')
      await loadLaterUiTexts()
      await flushPromises()
      expect(shown.text()).toBe('定时任务 · 消息')
      expect(warn).toHaveBeenCalledTimes(1)
    } finally {
      shown.unmount()
      await loadUiLocaleMessages('zh', 'all')
    }
  })

  it('tells the native side without waiting for it', async () => {
    let answer: (value: unknown) => void = () => {}
    const bridge = installBridge(new FakeBridge(() => new Promise((resolve) => (answer = resolve))))

    setUiLocale('en')
    expect(i18n.global.locale.value).toBe('en')
    expect(bridge.calls).toEqual([{ key: 'tolvane_set_app_locale', args: { locale: 'en' } }])
    answer(null)
  })
})

describe('pushLocaleToNative', () => {
  it('ignores a refusal of the shell', async () => {
    installBridge(
      new FakeBridge(() => {
        throw 'Command tolvane_set_app_locale not allowed by ACL'
      }),
    )
    await expect(pushLocaleToNative('zh')).resolves.toBeUndefined()
  })
})

describe('syncLocaleAtBoot', () => {
  it('sets <html lang> and waits until the native side has the locale', async () => {
    i18n.global.locale.value = 'en'
    let answer: (value: unknown) => void = () => {}
    const bridge = installBridge(new FakeBridge(() => new Promise((resolve) => (answer = resolve))))

    let done = false
    const sync = syncLocaleAtBoot().then(() => (done = true))
    await flushPromises()
    expect(document.documentElement.lang).toBe('en')
    expect(bridge.calls).toEqual([{ key: 'tolvane_set_app_locale', args: { locale: 'en' } }])
    expect(done).toBe(false)

    answer(null)
    await sync
    expect(done).toBe(true)
  })
})
