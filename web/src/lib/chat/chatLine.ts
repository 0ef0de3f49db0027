// Gateway messages as display lines. The gateway's messages have no fixed shape, so everything here reads
// defensively and never throws. Lines carry plain text only: whoever renders them escapes or sanitises.
//   toChatLine(message) -> ChatLine
//   chatListText(text)  -> the (possibly abbreviated) text the list shows
//   stripChannelEnvelope(text), chatMessageKey(message, index)
import { uiText } from '../uiText'
import { findEmbeddedDataImage } from './embeddedImage'
import { shownAttachmentNote } from './attachmentNote'
import { chatMessageTimestamp } from './timestamps'
import { ASSISTANT_META_ONLY_MARKER, SYSTEM_NO_TEXT_MARKER } from './lineMarkers'
import { isRecord } from '../isRecord'

export type ChatRole = 'user' | 'assistant' | 'system'

export interface ChatLine {
  role: ChatRole
  /** The full display text. */
  text: string
  /** What the list shows; long or machine-made texts are abbreviated. */
  listText: string
  /** Local time of day, "HH:MM". */
  timeLabel?: string
  /** Only on the line that stands for a reply in progress. */
  streaming?: boolean
  /** Stable identity of the line in the list (set by the chat store). */
  key?: string
}

const LIST_SHORT_LIMIT = 800
const LIST_CUT_LIMIT = 900
const FIELD_HINT_LIMIT = 6

const CHANNEL_HEADER = /^System:\s*\[[^\]]+\]\s*(Feishu|Lark|WhatsApp|WeChat)\[[^\]]+\]/i
const CHANNEL_MESSAGE_ID = /^\[msg:[^\]]+\]$/i

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined
}

function roleOf(message: Record<string, unknown>): ChatRole {
  const role = typeof message.role === 'string' ? message.role.toLowerCase() : ''
  return role === 'user' || role === 'assistant' ? role : 'system'
}

function messageText(message: Record<string, unknown>): string {
  if (typeof message.text === 'string') return message.text
  if (!Array.isArray(message.content)) return ''
  let text = ''
  for (const item of message.content) {
    if (isRecord(item) && item.type === 'text' && typeof item.text === 'string') text += item.text
  }
  return text
}

/** Removes the header chat channels put before a user's words. */
export function stripChannelEnvelope(text: string): string {
  const lines = text.replace(/\r\n/g, '\n').split('\n')
  if (!CHANNEL_HEADER.test((lines[0] ?? '').trim())) return text
  let rest = lines.slice(1)
  if (rest.length > 0 && CHANNEL_MESSAGE_ID.test((rest[0] ?? '').trim())) rest = rest.slice(1)
  while (rest.length > 0 && (rest[0] ?? '').trim() === '') rest = rest.slice(1)
  const words = rest.join('\n').trim()
  return words === '' ? text : words
}

function textlessDescription(role: ChatRole, message: Record<string, unknown>): string {
  if (role === 'assistant') {
    const present = (['provider', 'api', 'model'] as const)
      .map((name) => [name, nonEmptyText(message[name])] as const)
      .filter(([, value]) => value !== undefined)
      .map(([name, value]) => `${name}=${value}`)
    if (present.length > 0) {
      return `${ASSISTANT_META_ONLY_MARKER} ${present.join(', ')} (${uiText('chatLineLib.noTextBody')})`
    }
  }
  const names = Object.keys(message).filter((name) => name !== 'content' && name !== 'role')
  const listed = `${names.slice(0, FIELD_HINT_LIMIT).join(', ')}${names.length > FIELD_HINT_LIMIT ? '…' : ''}`
  const hint = names.length === 0 ? uiText('chatLineLib.noTextField') : `${uiText('chatLineLib.fieldHint')}${listed}`
  return `${SYSTEM_NO_TEXT_MARKER} (${hint})`
}

function two(value: number): string {
  return String(value).padStart(2, '0')
}

function timeLabelOf(message: unknown): string | undefined {
  const time = chatMessageTimestamp(message)
  if (time === null) return undefined
  const date = new Date(time)
  return `${two(date.getHours())}:${two(date.getMinutes())}`
}

export function toChatLine(message: unknown): ChatLine {
  if (!isRecord(message)) {
    const text = typeof message === 'string' ? message : String(message)
    return { role: 'system', text, listText: chatListText(text) }
  }
  const role = roleOf(message)
  let text = messageText(message)
  if (role === 'user') text = shownAttachmentNote(stripChannelEnvelope(text))
  if (text.trim() === '') text = textlessDescription(role, message)
  const line: ChatLine = { role, text, listText: chatListText(text) }
  const timeLabel = timeLabelOf(message)
  if (timeLabel !== undefined) line.timeLabel = timeLabel
  return line
}

/** What a JSON text is, when it is one of the configuration documents users paste or tools print. */
function jsonSummary(text: string): string | null {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return null
  }
  if (!isRecord(parsed)) return null
  const len = text.length
  const { models } = parsed
  if (Array.isArray(models) && models.length > 0) return uiText('chatMsgFmt.jsonModelList', { n: models.length, len })
  if (typeof parsed.api === 'string' && Array.isArray(models)) {
    return uiText('chatMsgFmt.jsonApiModels', { api: parsed.api, n: models.length, len })
  }
  if (
    parsed.meta !== undefined &&
    parsed.wizard !== undefined &&
    isRecord(models) &&
    models.mode === 'merge' &&
    isRecord(models.providers)
  ) {
    return uiText('chatMsgFmt.openclawConfig', { len })
  }
  if (parsed.wizard !== undefined && parsed.auth !== undefined && isRecord(models)) {
    return uiText('chatMsgFmt.openclawSnapshot', { len })
  }
  return null
}

/** Runs for every line on every change of the list: short ordinary texts return before any parsing. */
export function chatListText(text: string): string {
  const trimmed = text.trim()
  if (trimmed === '') return ''
  if (findEmbeddedDataImage(trimmed) !== null) return uiText('chatMsgFmt.imgPreview', { len: trimmed.length })
  const isJsonLike = trimmed.startsWith('{')
  if (trimmed.length < LIST_SHORT_LIMIT && !isJsonLike) return trimmed
  if (isJsonLike) {
    const summary = jsonSummary(trimmed)
    if (summary !== null) return summary
  }
  if (trimmed.length > LIST_CUT_LIMIT) {
    return `${trimmed.slice(0, LIST_CUT_LIMIT)}\n${uiText('chatMsgFmt.truncated', { len: trimmed.length })}`
  }
  return trimmed
}

/**
 * A key for a message in the list: the gateway's id when it gives one, the idempotency key of an
 * optimistic message, else the position (histories only grow at the end between reloads).
 */
export function chatMessageKey(message: unknown, index: number): string {
  if (isRecord(message)) {
    const id = message.id
    if ((typeof id === 'string' && id !== '') || typeof id === 'number') return `id:${id}:${index}`
    if (typeof message._tolvaneOptimistic === 'string') return `opt:${message._tolvaneOptimistic}`
  }
  return `at:${index}`
}
