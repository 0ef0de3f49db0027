// The agent's run as the chat shows it, and what each chat event of the active session does to it: a
// pure step from (state, event) to the next state plus what the store must do next. The store owns the
// timers, requests and history loads; this module only decides.
import { uiText } from '../uiText'
import type { ChatEventPayload } from '../gateway/frames'
import { extractChatEventText, mergeStreamText } from './streamText'

// Enough to recognise late deltas of the last few runs.
export const ENDED_RUNS_KEPT = 16

export interface RunState {
  runId: string | null
  streamText: string | null
  runStartedAtMs: number | null
  lastDeltaAtMs: number | null
  lastCompletedRunDurationMs: number | null
  lastCompletedRunAtMs: number | null
  /** The last run was stopped (aborted) rather than finished. */
  lastCompletedRunStopped: boolean
  /** Runs that ended, newest last: their late deltas are ignored. */
  endedRunIds: readonly string[]
}

export interface RunStep {
  state: RunState
  /** A run began with this event (work started before it is stale now). */
  began?: true
  /** The run ended: the stored history replaces the streamed text. */
  reloadHistory?: true
  /** The run ended in error: this text is shown, and a history load held back during the run may go. */
  error?: string
}

export function idleRunState(): RunState {
  return {
    runId: null,
    streamText: null,
    runStartedAtMs: null,
    lastDeltaAtMs: null,
    lastCompletedRunDurationMs: null,
    lastCompletedRunAtMs: null,
    lastCompletedRunStopped: false,
    endedRunIds: [],
  }
}

/** The run ends here: timed from its start, finished or stopped. */
function ended(state: RunState, now: number, stopped: boolean): RunState {
  const started = state.runStartedAtMs
  return {
    ...state,
    lastCompletedRunDurationMs: started === null ? null : now - started,
    lastCompletedRunAtMs: started === null ? null : now,
    lastCompletedRunStopped: stopped,
  }
}

/** The user stopped the run: it ends as stopped, so the last run's "done" is not shown for it. */
export function stoppedRun(state: RunState, now: number): RunState {
  return clearedRun(withEndedRuns(ended(state, now, true), state.runId))
}

/** The state without a current run; the last run's figures and the ended runs stay. */
export function clearedRun(state: RunState): RunState {
  return { ...state, runId: null, streamText: null, runStartedAtMs: null, lastDeltaAtMs: null }
}

export function withEndedRuns(state: RunState, ...ids: Array<string | null | undefined>): RunState {
  const ended = [...state.endedRunIds]
  for (const id of ids) {
    if (!id || ended.includes(id)) continue
    ended.push(id)
    if (ended.length > ENDED_RUNS_KEPT) ended.shift()
  }
  return { ...state, endedRunIds: ended }
}

export function applyChatEvent(state: RunState, payload: ChatEventPayload, now: number): RunStep {
  switch (payload.state) {
    case 'delta': {
      // Deltas of a run that already ended would bring back a reply the history now holds.
      if (payload.runId !== undefined && state.endedRunIds.includes(payload.runId)) return { state }
      const next: RunState = { ...state, lastDeltaAtMs: now, runStartedAtMs: state.runStartedAtMs ?? now }
      let began: true | undefined
      if (payload.runId !== undefined && payload.runId !== '') {
        if (state.runId === null) began = true
        next.runId = payload.runId
      }
      const chunk = extractChatEventText(payload)
      if (chunk !== '') next.streamText = mergeStreamText(state.streamText, chunk)
      return began ? { state: next, began } : { state: next }
    }
    case 'final':
    case 'aborted': {
      // A run that already ended (the user's abort, or a final the gateway sends after its own "aborted")
      // keeps the end it had.
      if (payload.runId !== undefined && state.runId === null && state.endedRunIds.includes(payload.runId)) {
        return { state, reloadHistory: true }
      }
      const stopped = payload.state === 'aborted'
      return { state: clearedRun(withEndedRuns(ended(state, now, stopped), payload.runId, state.runId)), reloadHistory: true }
    }
    case 'error': {
      const message = (payload.errorMessage ?? '').trim()
      return {
        state: clearedRun(withEndedRuns(state, payload.runId, state.runId)),
        error: message === '' ? uiText('shell.gatewayErrorState') : message,
      }
    }
  }
}
