// Small text helpers shared by stores and helpers.

/** Trimmed text, or null when the value is not text or is blank. */
export function trimmedOrNull(value: unknown): string | null {
  const text = typeof value === 'string' ? value.trim() : ''
  return text === '' ? null : text
}

/** Trimmed text, or '' when the value is not text. */
export function trimmedText(value: unknown): string {
  return trimmedOrNull(value) ?? ''
}
