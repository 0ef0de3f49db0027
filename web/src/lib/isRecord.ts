/** A plain object: not null and not an array. Gateway payloads and native answers have no fixed shape. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}
