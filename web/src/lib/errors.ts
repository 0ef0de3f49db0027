// The text of anything a call or request failed with. Domain mappers (gateway codes in lib/gateway/errors,
// native key-value codes in lib/desktop/errors) add their own meaning and fall back to this.

/** An Error's message, a rejected text as it is, anything else as String() gives it. */
export function textOf(error: unknown): string {
  if (error instanceof Error) return error.message
  return typeof error === 'string' ? error : String(error)
}
