// How gateway events become tool timeline entries: redacted summaries, and the grouping of a batch.
//   summarizeTimelinePayload(payload), redactTimelineText(text), timelineRunId(payload), isToolEvent(event, payload)
//   groupTimelineBatch(events, activeSessionKey, at, makeId) -> entries in arrival order
import { isRecord } from './isRecord'
import { sessionKeysMatch } from './sessionDisplay'
import type { TimelineEntry, TimelineEvent } from './toolTimeline'

export const TIMELINE_SUMMARY_MAX = 400
const UNSERIALISABLE = '[不可序列化]'

/** Bearer tokens and sk- keys never reach the screen; the cut comes after redaction. */
export function redactTimelineText(text: string): string {
  return text
    .replace(/Bearer\s+[A-Za-z0-9._-]+/gi, 'Bearer [redacted]')
    .replace(/\bsk-[A-Za-z0-9]{8,}/gi, 'sk-[redacted]')
    .slice(0, TIMELINE_SUMMARY_MAX)
}

export function summarizeTimelinePayload(payload: unknown): string {
  if (payload === undefined || payload === null) return ''
  if (typeof payload === 'string') return redactTimelineText(payload)
  let json: string | undefined
  try {
    json = JSON.stringify(payload)
  } catch {
    return UNSERIALISABLE
  }
  return typeof json === 'string' ? redactTimelineText(json) : UNSERIALISABLE
}

/**
 * A step of a tool call: the agent's `tool` stream, or its `item` stream on a tool item (the form a client
 * without the tool-events capability gets). Replies, lifecycle steps and command output stream as agent
 * events too, and are no tool events.
 */
export function isToolEvent(event: string, payload: unknown): boolean {
  if (event !== 'agent' || !isRecord(payload)) return false
  if (payload.stream === 'tool') return true
  return payload.stream === 'item' && isRecord(payload.data) && payload.data.kind === 'tool'
}

export function timelineRunId(payload: unknown): string | undefined {
  if (!isRecord(payload)) return undefined
  const { runId } = payload
  return typeof runId === 'string' && runId !== '' ? runId : undefined
}

/**
 * Groups one batch: events of other sessions are dropped while a session is active, and consecutive
 * events with the same name, summary and run id become one entry with a count.
 */
export function groupTimelineBatch(
  events: readonly TimelineEvent[],
  activeSessionKey: string | null,
  at: number,
  makeId: () => string,
): TimelineEntry[] {
  const groups: TimelineEntry[] = []
  for (const { event, payload } of events) {
    const sessionKey = isRecord(payload) ? payload.sessionKey : undefined
    if (activeSessionKey !== null && typeof sessionKey === 'string' && !sessionKeysMatch(sessionKey, activeSessionKey))
      continue
    const summary = summarizeTimelinePayload(payload)
    const runId = timelineRunId(payload)
    const previous = groups.at(-1)
    if (previous && previous.event === event && previous.summary === summary && previous.runId === runId) {
      previous.count += 1
      continue
    }
    const entry: TimelineEntry = { id: makeId(), at, event, summary, count: 1 }
    if (runId !== undefined) entry.runId = runId
    if (typeof sessionKey === 'string' && sessionKey !== '') entry.sessionKey = sessionKey
    if (isToolEvent(event, payload)) entry.tool = true
    groups.push(entry)
  }
  return groups
}
