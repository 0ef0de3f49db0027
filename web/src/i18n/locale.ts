// Which language the page starts in, and how the document reflects it.
//   normalizeUiLocale(text)    "zh" for anything beginning with "zh", else "en"
//   detectInitialUiLocale()    the stored choice, else the web view's preferred languages
//   applyDocumentLanguage(l)   <html lang> follows the locale
import type { UiLocale } from '../lib/uiText'

export type { UiLocale }

/** The catalogue that answers when the current one lacks a key. */
export const FALLBACK_LOCALE: UiLocale = 'zh'

/** Written only by setUiLocale; any other stored text counts as no choice. */
export const LOCALE_STORAGE_KEY = 'tolvane-locale'

export function normalizeUiLocale(text: string | null | undefined): UiLocale {
  return (text ?? '').trim().toLowerCase().startsWith('zh') ? 'zh' : 'en'
}

export function readStoredUiLocale(): UiLocale | null {
  try {
    const stored = window.localStorage.getItem(LOCALE_STORAGE_KEY)
    return stored === 'zh' || stored === 'en' ? stored : null
  } catch {
    return null
  }
}

export function detectInitialUiLocale(): UiLocale {
  const stored = readStoredUiLocale()
  if (stored) return stored
  const nav: Partial<Navigator> = typeof navigator === 'undefined' ? {} : navigator
  const preferred = Array.isArray(nav.languages)
    ? nav.languages.find((language) => typeof language === 'string' && language.trim() !== '')
    : undefined
  return normalizeUiLocale(preferred ?? nav.language)
}

export function documentLanguage(locale: UiLocale): string {
  return locale === 'zh' ? 'zh-CN' : 'en'
}

export function applyDocumentLanguage(locale: UiLocale): void {
  document.documentElement.lang = documentLanguage(locale)
}
