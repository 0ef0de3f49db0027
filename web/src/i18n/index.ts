// The page's one message catalogue instance. Components use useI18n()/$t; other code uses
// i18n.global or lib/uiText, which the boot connects to it.
import { markRaw } from 'vue'
import { createI18n } from 'vue-i18n'
import zhFirst from '../locales/zh.json?part=first'
import { LATER_NAMESPACES, type CataloguePart } from './catalogueParts'
import { detectInitialUiLocale, FALLBACK_LOCALE, type UiLocale } from './locale'

export type MessageSchema = typeof import('../locales/zh.json')

// The first part of the Chinese catalogue (the fallback) is always present; everything else is
// fetched: English before it is first shown, the later parts after the first frame (see
// loadUiLocaleMessages), so the first load carries only what the first screen shows.
// Each catalogue is kept raw: the library holds its messages in a deep ref, and reading every text
// through reactive proxies was most of the page's start-up work. Replacing a language's catalogue
// still re-renders the texts shown in it.
const messages = { zh: markRaw(zhFirst) } as unknown as Record<UiLocale, MessageSchema>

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

const loading = new Map<string, Promise<void>>()

// Literal paths, so the bundler gives every part a chunk of its own.
function importPart(locale: UiLocale, part: CataloguePart): Promise<{ default: Record<string, unknown> }> {
  // The first Chinese part rides with the entry; a test that emptied the catalogue gets it back from there.
  if (locale === 'zh') return part === 'first' ? Promise.resolve({ default: zhFirst }) : import('../locales/zh.json?part=later')
  return part === 'first' ? import('../locales/en.json?part=first') : import('../locales/en.json?part=later')
}

// Read from the catalogue itself, so a test that empties a catalogue makes it be fetched again.
function hasPart(locale: UiLocale, part: CataloguePart): boolean {
  const names = Object.keys(i18n.global.getLocaleMessage(locale))
  return names.some((name) => LATER_NAMESPACES.includes(name) === (part === 'later'))
}

function loadPart(locale: UiLocale, part: CataloguePart): Promise<void> {
  if (hasPart(locale, part)) return Promise.resolve()
  const key = `${locale}/${part}`
  let pending = loading.get(key)
  if (!pending) {
    pending = importPart(locale, part)
      .then((module) => {
        // A whole new object, so every text already on screen re-renders with the added namespaces.
        const current = i18n.global.getLocaleMessage(locale) as Record<string, unknown>
        i18n.global.setLocaleMessage(locale, markRaw({ ...current, ...module.default }) as MessageSchema)
      })
      .finally(() => loading.delete(key))
    loading.set(key, pending)
  }
  return pending
}

export function hasUiLocaleMessages(locale: UiLocale): boolean {
  return hasPart(locale, 'first')
}

/**
 * Makes the catalogue of `locale` present: its first part, or with `all` both. A failed fetch may be
 * tried again.
 */
export async function loadUiLocaleMessages(locale: UiLocale, parts: 'first' | 'all' = 'first'): Promise<void> {
  await Promise.all(parts === 'first' ? [loadPart(locale, 'first')] : [loadPart(locale, 'first'), loadPart(locale, 'later')])
}
