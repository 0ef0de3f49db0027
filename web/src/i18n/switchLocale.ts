// Changing the language after boot, and telling the native side about it.
//   setUiLocale(locale)   the one way the language changes after boot
//   syncLocaleAtBoot()    before mounting: <html lang> and the native locale match the catalogue
//   loadLaterUiTexts()    after the first frame: the texts of the later screens
//   withLaterTexts(load)  a lazy screen's loader that also waits for those texts
import { isDesktop } from '../lib/bridge'
import { invokeCommand } from '../lib/desktop/commands'
import { hasUiLocaleMessages, i18n, loadUiLocaleMessages } from './index'
import { applyDocumentLanguage, LOCALE_STORAGE_KEY, normalizeUiLocale, type UiLocale } from './locale'

export function currentUiLocale(): UiLocale {
  return normalizeUiLocale(i18n.global.locale.value)
}

/** The native side uses it for the tray menu and its bilingual texts; never rejects. */
export async function pushLocaleToNative(locale: UiLocale): Promise<void> {
  if (!isDesktop()) return
  try {
    await invokeCommand('tolvane_set_app_locale', { locale })
  } catch {
    // The native side then keeps the language it detected by itself.
  }
}

/**
 * Switches at once when the catalogue's first part is present, else as soon as it has been fetched;
 * its later part follows in the background.
 */
export function setUiLocale(locale: UiLocale): Promise<void> {
  let switched: Promise<void>
  if (hasUiLocaleMessages(locale)) {
    applyUiLocale(locale)
    switched = Promise.resolve()
  } else {
    switched = loadUiLocaleMessages(locale).then(() => applyUiLocale(locale))
  }
  void switched.then(loadLaterUiTexts)
  return switched
}

/** The texts of the screens after the first one, in the current language; never rejects. */
export async function loadLaterUiTexts(): Promise<void> {
  try {
    await loadUiLocaleMessages(currentUiLocale(), 'all')
  } catch {
    // Tried again with the next language switch; until then those screens show their keys.
  }
}

/** A screen loaded on first use that shows later texts: its module, once those texts are present too. */
export function withLaterTexts<T>(load: () => Promise<T>): () => Promise<T> {
  return () => Promise.all([load(), loadLaterUiTexts()]).then(([module]) => module)
}

function applyUiLocale(locale: UiLocale): void {
  i18n.global.locale.value = locale
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, locale)
  } catch {
    // Without storage the choice lasts for this page only.
  }
  applyDocumentLanguage(locale)
  void pushLocaleToNative(locale)
}

export async function syncLocaleAtBoot(): Promise<void> {
  const locale = currentUiLocale()
  applyDocumentLanguage(locale)
  await pushLocaleToNative(locale)
}
