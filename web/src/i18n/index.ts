// The page's one message catalogue instance. Components use useI18n()/$t; other code uses
// i18n.global or lib/uiText, which the boot connects to it.
import { createI18n } from 'vue-i18n'
import zh from '../locales/zh.json'
import { detectInitialUiLocale, FALLBACK_LOCALE, type UiLocale } from './locale'

export type MessageSchema = typeof zh

// Chinese is the fallback and always present; English is fetched before it is first shown (see
// loadUiLocaleMessages), so the first load carries one catalogue.
const messages: Partial<Record<UiLocale, MessageSchema>> = { zh }

export const i18n = createI18n({
  legacy: false,
  locale: detectInitialUiLocale(),
  fallbackLocale: FALLBACK_LOCALE,
  messages: messages as Record<UiLocale, MessageSchema>,
  // A few texts carry <strong> on purpose; the screens that show them insert them as markup.
  warnHtmlMessage: false,
  // Falling back to Chinese is normal for nothing here, but it is not worth a warning either;
  // only a key that no catalogue has is reported, once, below.
  missingWarn: false,
  fallbackWarn: false,
  missing: (locale, key) => {
    if (locale === FALLBACK_LOCALE) console.warn(`[tolvane] no catalogue text for ${key}`)
  },
})

const loading = new Map<UiLocale, Promise<void>>()

export function hasUiLocaleMessages(locale: UiLocale): boolean {
  return Object.keys(i18n.global.getLocaleMessage(locale)).length > 0
}

/** Makes the catalogue of `locale` present; a failed fetch may be tried again. */
export function loadUiLocaleMessages(locale: UiLocale): Promise<void> {
  if (hasUiLocaleMessages(locale)) return Promise.resolve()
  let pending = loading.get(locale)
  if (!pending) {
    pending = import('../locales/en.json')
      .then((module) => {
        // The compiler rejects a catalogue that lacks a key of the Chinese one; tests check the converse.
        const en: MessageSchema = module.default
        i18n.global.setLocaleMessage(locale, en)
      })
      .finally(() => loading.delete(locale))
    loading.set(locale, pending)
  }
  return pending
}
