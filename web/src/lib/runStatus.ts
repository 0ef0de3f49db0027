// What the run status bar above the message list says, from the chat store's run state and the tool
// timeline: the run's phase and time, a warning when it stalls, a short "done" (or "stopped") notice, or
// activity in another session. The phase, stall and done texts are English in both languages.
//   runStatus(input, now) -> RunStatus
//   runStatusTickMs(input, now) -> how often the bar re-evaluates, or null when it can rest
export const NO_FIRST_REPLY_MS = 35_000
export const NO_NEW_OUTPUT_MS = 48_000
export const DONE_NOTICE_MS = 10_000
export const BACKGROUND_WINDOW_MS = 120_000

export interface RunStatusInput {
  sending: boolean
  agentBusy: boolean
  runId: string | null
  runStartedAtMs: number | null
  lastDeltaAtMs: number | null
  streaming: boolean
  lastCompletedRunAtMs: number | null
  lastCompletedRunDurationMs: number | null
  lastCompletedRunStopped: boolean
  backgroundAgentLastSeenMs: number | null
  backgroundAgentSessionKey: string | null
  activeSessionKey: string | null
  /** How many tool events (the agent's tool stream) the current run has had. */
  runToolEvents: number
  /** The newest event of the current run of any kind: a run that still talks is not stalled. */
  lastRunEventAtMs: number | null
  /** An exec approval of the active session waits for the user: the agent is in a tool call. */
  approvalPending: boolean
}

export type RunStatus =
  | { kind: 'busy'; phase: string; elapsed: string | null; warning: string | null }
  | { kind: 'done'; text: string; stopped: boolean }
  | { kind: 'background'; sessionKey: string | null }
  | { kind: 'hidden' }

function seconds(ms: number): string {
  return `${(ms / 1000).toFixed(1)}s`
}

function backgroundCurrent(input: RunStatusInput, now: number): boolean {
  const seen = input.backgroundAgentLastSeenMs
  return seen !== null && input.backgroundAgentSessionKey !== input.activeSessionKey && now - seen < BACKGROUND_WINDOW_MS
}

function phaseText(input: RunStatusInput): string {
  const tools = input.runToolEvents
  if (input.sending) return 'Sending…'
  if (!input.streaming) return tools > 0 || input.approvalPending ? 'Calling tools…' : 'Reasoning / waiting for first output…'
  return tools > 0 ? `Generating… (${tools} tool event${tools > 1 ? 's' : ''})` : 'Generating…'
}

/**
 * Until the first text or tool event the run has 35 s, after that 48 s between signs of life; any event
 * of the run counts as one. A run waiting on the user's approval is not stalled.
 */
function stallWarning(input: RunStatusInput, now: number): string | null {
  if (input.sending || input.approvalPending) return null
  const lastSign = Math.max(input.runStartedAtMs ?? -Infinity, input.lastDeltaAtMs ?? -Infinity, input.lastRunEventAtMs ?? -Infinity)
  if (lastSign === -Infinity) return null
  if (input.lastDeltaAtMs === null && input.runToolEvents === 0) {
    return now - lastSign > NO_FIRST_REPLY_MS ? 'No reply received for a while. Check gateway or click Abort.' : null
  }
  return now - lastSign > NO_NEW_OUTPUT_MS ? 'No new output for a while. Click Abort if no progress.' : null
}

export function runStatus(input: RunStatusInput, now: number): RunStatus {
  if (input.agentBusy) {
    const elapsed = input.runId !== null && input.runStartedAtMs !== null ? seconds(now - input.runStartedAtMs) : null
    return { kind: 'busy', phase: phaseText(input), elapsed, warning: stallWarning(input, now) }
  }
  const completed = input.lastCompletedRunAtMs
  if (completed !== null && now - completed < DONE_NOTICE_MS) {
    const stopped = input.lastCompletedRunStopped
    return { kind: 'done', text: `${stopped ? 'Stopped' : 'Done'} · ${seconds(input.lastCompletedRunDurationMs ?? 0)}`, stopped }
  }
  if (backgroundCurrent(input, now)) return { kind: 'background', sessionKey: input.backgroundAgentSessionKey }
  return { kind: 'hidden' }
}

export function runStatusTickMs(input: RunStatusInput, now: number): number | null {
  if (input.agentBusy || backgroundCurrent(input, now)) return 1000
  const completed = input.lastCompletedRunAtMs
  if (completed !== null && now - completed < DONE_NOTICE_MS + 500) return 500
  return null
}
