// User texts of failed native calls, shared by every screen that shows one.
//   nativeResultErrorText(result)  a resolved {ok: false, error, errorKey?, detail?}
//   nativeErrorText(thrown)        a rejected call (the native text, an Error, anything else)
// Catalogue group `nativeErr` localises the known error keys and key-value error codes.
import { hasUiText, uiText } from '../uiText'
import { isRecord } from '../isRecord'
import { textOf } from '../errors'

const KV_ERROR_KEYS: Record<string, string> = {
  KV_KEY_TOO_LONG: 'kvKeyTooLong',
  KV_KEY_NOT_ALLOWED: 'kvKeyNotAllowed',
  KV_VALUE_TOO_LARGE: 'kvValueTooLarge',
}

export function nativeResultErrorText(result: unknown): string {
  if (!isRecord(result)) return ''
  const { errorKey, error, detail } = result
  if (typeof errorKey === 'string' && hasUiText(`nativeErr.${errorKey}`)) {
    const params = typeof detail === 'string' && detail !== '' ? { detail } : {}
    return uiText(`nativeErr.${errorKey}`, params)
  }
  return typeof error === 'string' ? error : ''
}

export function nativeErrorText(thrown: unknown): string {
  const text = textOf(thrown)
  const key = KV_ERROR_KEYS[text.trim()]
  if (key !== undefined && hasUiText(`nativeErr.${key}`)) return uiText(`nativeErr.${key}`)
  return text
}
