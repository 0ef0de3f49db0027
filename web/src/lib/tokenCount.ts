/** 2,500,000 → "2.5M", 1,234 → "1.2k", 999 → "999". */
export function formatTokenCount(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}k`
  return String(Math.round(count))
}

/** The token counts a session row shows, or null when it has neither. */
export function sessionTokenUsage(row: { inputTokens?: unknown; outputTokens?: unknown } | null | undefined): {
  input: number
  output: number
} | null {
  if (!row) return null
  const input = typeof row.inputTokens === 'number' ? row.inputTokens : undefined
  const output = typeof row.outputTokens === 'number' ? row.outputTokens : undefined
  if (input === undefined && output === undefined) return null
  return { input: input ?? 0, output: output ?? 0 }
}
