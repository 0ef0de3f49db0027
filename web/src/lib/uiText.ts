// Catalogue look-ups for code outside components (stores, the gateway client, error helpers).
//
// The boot connects the page's one message catalogue before anything is mounted:
//   connectUiText(i18n.global)
// Until then (and in tests that do not connect one) a key path reads as itself and no key exists,
// which is also what the catalogue itself shows for a missing key.

export type UiLocale = 'zh' | 'en'

/** What these modules need of the catalogue; the vue-i18n global composer satisfies it. */
export interface UiTextSource {
  t(key: string, named: Record<string, unknown>): string
  te(key: string): boolean
  readonly locale: { readonly value: string } | string
}

let source: UiTextSource | null = null

export function connectUiText(next: UiTextSource | null): void {
  source = next
}

/** The text of a key path in the current locale, with its named placeholders filled. */
export function uiText(key: string, params: Record<string, unknown> = {}): string {
  return source ? source.t(key, params) : key
}

/** Whether the current locale's catalogue has the key path. */
export function hasUiText(key: string): boolean {
  return source ? source.te(key) : false
}

export function currentUiLocale(): UiLocale {
  const locale = source ? (typeof source.locale === 'string' ? source.locale : source.locale.value) : 'zh'
  return locale === 'en' ? 'en' : 'zh'
}
