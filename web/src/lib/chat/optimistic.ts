// Optimistic messages: the user's message shown before the gateway has stored it, and the rule that keeps
// it until a reloaded history reflects it.
//   OptimisticMessage, isOptimisticMessage(value), mergeOptimisticMessages(incoming, current)
import { toChatLine } from './chatLine'

export interface OptimisticMessage {
  role: 'user'
  text: string
  timestamp: number
  /** The idempotency key of the send. */
  _tolvaneOptimistic: string
}

const LONG_TEXT = 32

export function isOptimisticMessage(value: unknown): value is OptimisticMessage {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as Record<string, unknown>)._tolvaneOptimistic === 'string'
  )
}

function normalisedText(message: unknown): string {
  return toChatLine(message).text.trim().replace(/\s+/g, ' ')
}

/**
 * A history that is shorter than the local list may not hold the message just sent yet; an optimistic
 * message stays until the history shows a user message with its text. Long texts are matched anywhere,
 * short ones only against the last user message (they repeat too easily).
 */
export function mergeOptimisticMessages(incoming: readonly unknown[], current: readonly unknown[]): unknown[] {
  const optimistic = current.filter(isOptimisticMessage)
  if (optimistic.length === 0 || incoming.length >= current.length) return [...incoming]
  const userTexts = incoming.filter((message) => toChatLine(message).role === 'user').map(normalisedText)
  const lastUserText = userTexts.at(-1)
  const unconfirmed = optimistic.filter((message) => {
    const text = normalisedText(message)
    if (text === '') return true
    if (text.length >= LONG_TEXT) return !userTexts.includes(text)
    return lastUserText === undefined || lastUserText !== text
  })
  return [...incoming, ...unconfirmed]
}
