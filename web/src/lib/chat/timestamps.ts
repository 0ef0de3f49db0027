// Message times and ordering. Gateway messages carry their time under various names and units.
//   chatMessageTimestamp(message) -> epoch ms | null
//   sortChatMessages(list) -> a new list, oldest first where the times allow it
import { isRecord } from '../isRecord'

const TOP_LEVEL_MEMBERS = ['timestamp', 'ts', 'time', 't', 'createdAt', 'updatedAt', 'at'] as const
const META_MEMBERS = ['timestamp', 'ts', 'time', 't'] as const

/** Milliseconds above 10^12, seconds above 10^9; smaller numbers are counters, not times. */
function timeOf(value: unknown): number | null {
  if (typeof value === 'number') {
    if (!Number.isFinite(value) || value < 0 || value > 1e15) return null
    if (value > 1e12) return Math.round(value)
    if (value > 1e9) return Math.round(value * 1000)
    return null
  }
  if (typeof value === 'string') {
    const parsed = Date.parse(value)
    return Number.isNaN(parsed) ? null : parsed
  }
  return null
}

export function chatMessageTimestamp(message: unknown): number | null {
  if (!isRecord(message)) return null
  for (const member of TOP_LEVEL_MEMBERS) {
    const time = timeOf(message[member])
    if (time !== null) return time
  }
  const meta = message.meta
  if (!isRecord(meta)) return null
  for (const member of META_MEMBERS) {
    const time = timeOf(meta[member])
    if (time !== null) return time
  }
  return null
}

/**
 * Sorts by time when every message has one (ties keep their order); otherwise only a list that is plainly
 * newest first (by its two ends) is turned round.
 */
export function sortChatMessages<T>(list: readonly T[]): T[] {
  if (list.length < 2) return [...list]
  const times = list.map(chatMessageTimestamp)
  if (times.every((time) => time !== null)) {
    return list
      .map((message, index) => ({ message, time: times[index] as number }))
      .sort((a, b) => a.time - b.time)
      .map((entry) => entry.message)
  }
  const first = times[0]
  const last = times[times.length - 1]
  if (first != null && last != null && first > last) return [...list].reverse()
  return [...list]
}
