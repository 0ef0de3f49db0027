// Text of streamed `chat` events. The pinned gateway sends the whole text so far in each delta; other
// gateways send increments. `mergeStreamText` accepts both.
//   extractChatEventText(payload), extractChatText(value), mergeStreamText(previous, chunk)

// Messages are JSON from the gateway; the limit only guards against pathological nesting.
const MAX_DEPTH = 16

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null
}

function nonEmpty(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

function contentItemText(item: unknown): string {
  if (typeof item === 'string') return item
  if (!isRecord(item)) return ''
  if (item.type === 'text') return typeof item.text === 'string' ? item.text : nonEmpty(item.value)
  return nonEmpty(item.text)
}

export function extractChatText(value: unknown, depth = 0): string {
  if (value === null || value === undefined) return ''
  if (typeof value === 'string') return value
  if (!isRecord(value) || depth > MAX_DEPTH) return ''
  for (const member of ['text', 'textDelta', 'delta', 'body'] as const) {
    const text = nonEmpty(value[member])
    if (text !== '') return text
  }
  const fromMessage = extractChatText(value.message, depth + 1)
  if (fromMessage !== '') return fromMessage
  const { content, parts, choices } = value
  if (typeof content === 'string' && content !== '') return content
  if (Array.isArray(content)) {
    const text = content.map(contentItemText).join('')
    if (text !== '') return text
  }
  if (Array.isArray(parts)) {
    const text = parts.map((part) => (typeof part === 'string' ? part : extractChatText(part, depth + 1))).join('')
    if (text !== '') return text
  }
  if (Array.isArray(choices) && choices.length > 0) {
    const first: unknown = choices[0]
    const delta = isRecord(first) ? first.delta : undefined
    if (isRecord(delta)) {
      const deltaContent = delta.content
      if (typeof deltaContent === 'string') return deltaContent
      return extractChatText({ content: deltaContent }, depth + 1)
    }
  }
  return ''
}

export function extractChatEventText(payload: unknown): string {
  if (!isRecord(payload)) return ''
  const fromMessage = extractChatText(payload.message)
  if (fromMessage !== '') return fromMessage
  const { text, textDelta, delta, body, content, parts } = payload
  return extractChatText({ text, textDelta, delta, body, content, parts })
}

/** Whole-text snapshots replace, stale shorter snapshots are ignored, anything else is an increment. */
export function mergeStreamText(previous: string | null, chunk: string | null | undefined): string {
  const soFar = previous ?? ''
  if (!chunk) return soFar
  if (soFar === '' || chunk.startsWith(soFar)) return chunk
  if (soFar.startsWith(chunk)) return soFar
  return soFar + chunk
}
