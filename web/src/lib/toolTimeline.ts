// The tool timeline's entries and which of them belong to a run (how gateway events become entries is in
// lib/timelineBatch, which loads with the gateway client).
//   entryBelongsToRun(entry, runId, runStartedAtMs), runToolEntries(entries, runId, runStartedAtMs),
//   runActivity(entries, runId, runStartedAtMs) -> { toolEvents, lastEventAtMs }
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
