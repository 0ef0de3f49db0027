// The page's one message catalogue instance. Components use useI18n()/$t; other code uses
// i18n.global or lib/uiText, which the boot connects to it.
import { createI18n } from 'vue-i18n'
import en from '../locales/en.json'
import zh from '../locales/zh.json'
import { detectInitialUiLocale, FALLBACK_LOCALE, type UiLocale } from './locale'

export type MessageSchema = typeof zh

// The compiler rejects a catalogue that lacks a key of the Chinese one; tests check the converse.
const messages: Record<UiLocale, MessageSchema> = { zh, en }

export const i18n = createI18n({
  legacy: false,
  locale: detectInitialUiLocale(),
  fallbackLocale: FALLBACK_LOCALE,
  messages,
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
