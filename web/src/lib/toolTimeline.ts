// The tool timeline's pure parts: redacted summaries of gateway events, the grouping of a batch into
// entries, and which entries belong to a run.
//   summarizeTimelinePayload(payload), redactTimelineText(text), timelineRunId(payload)
//   groupTimelineBatch(events, activeSessionKey, at, makeId) -> entries in arrival order
//   entryBelongsToRun(entry, runId, runStartedAtMs), runToolEntries(entries, runId, runStartedAtMs),
//   runActivity(entries, runId, runStartedAtMs) -> { toolEvents, lastEventAtMs }
import { isRecord } from './isRecord'
import { sessionKeysMatch } from './sessionDisplay'

export interface TimelineEvent {
  event: string
  payload?: unknown
}

export interface TimelineEntry {
  id: string
  /** Epoch ms of the batch that produced the entry. */
  at: number
  event: string
  summary: string
  /** How many consecutive identical events the entry stands for. */
  count: number
  runId?: string
  /** The session the event named (events of other sessions never become entries while one is active). */
  sessionKey?: string
  /** A step of a tool call (the agent stream `tool`), as opposed to text, lifecycle or housekeeping. */
  tool?: true
}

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

export function entryBelongsToRun(
  entry: TimelineEntry,
  runId: string | null,
  runStartedAtMs: number | null,
): boolean {
  if (!runId) return false
  if (entry.runId !== undefined) return entry.runId === runId
  // Housekeeping that names no session (ticks, health) is no sign of the run's life.
  return entry.sessionKey !== undefined && runStartedAtMs !== null && entry.at >= runStartedAtMs
}

/** The current run's tool events, and when it last showed any sign of life. */
export function runActivity(
  entries: readonly TimelineEntry[],
  runId: string | null,
  runStartedAtMs: number | null,
): { toolEvents: number; lastEventAtMs: number | null } {
  const mine = runToolEntries(entries, runId, runStartedAtMs)
  const toolEvents = mine.reduce((sum, entry) => sum + (entry.tool ? entry.count : 0), 0)
  return { toolEvents, lastEventAtMs: mine[0]?.at ?? null }
}

/** The entries of the current run, newest first (the order of `entries`). */
export function runToolEntries(
  entries: readonly TimelineEntry[],
  runId: string | null,
  runStartedAtMs: number | null,
): TimelineEntry[] {
  return entries.filter((entry) => entryBelongsToRun(entry, runId, runStartedAtMs))
}
