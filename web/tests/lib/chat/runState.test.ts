import { describe, expect, it } from 'vitest'
import { ENDED_RUNS_KEPT, applyChatEvent, idleRunState, stoppedRun, withEndedRuns, type RunState } from '../../../src/lib/chat/runState'
import type { ChatEventPayload } from '../../../src/lib/gateway/frames'

const NOW = 10_000
const said = (text: string) => ({ role: 'assistant', content: [{ type: 'text', text }] })
type EventBody = { state: ChatEventPayload['state']; runId?: string; message?: unknown; errorMessage?: string }
const event = (body: EventBody): ChatEventPayload => ({ sessionKey: 'agent:main:main', ...body })
const running = (extra: Partial<RunState> = {}): RunState => ({
  ...idleRunState(),
  runId: 'r1',
  streamText: 'Hel',
  runStartedAtMs: 4_000,
  lastDeltaAtMs: 9_000,
  ...extra,
})

// What the user's abort at NOW leaves of running().
const stopped: RunState = {
  ...idleRunState(),
  lastCompletedRunDurationMs: 6_000,
  lastCompletedRunAtMs: NOW,
  lastCompletedRunStopped: true,
  endedRunIds: ['r1'],
}

describe('applyChatEvent', () => {
  it.each([
    [
      'a delta while idle begins the run',
      idleRunState(),
      event({ state: 'delta', runId: 'r1', message: said('Hel') }),
      { state: { ...idleRunState(), runId: 'r1', streamText: 'Hel', runStartedAtMs: NOW, lastDeltaAtMs: NOW }, began: true },
    ],
    [
      'a delta of the running run grows the text',
      running(),
      event({ state: 'delta', runId: 'r1', message: said('Hello') }),
      { state: running({ streamText: 'Hello', lastDeltaAtMs: NOW }) },
    ],
    [
      'a delta under a new id takes that id without beginning another run',
      running(),
      event({ state: 'delta', runId: 'r2', message: said('Hello') }),
      { state: running({ runId: 'r2', streamText: 'Hello', lastDeltaAtMs: NOW }) },
    ],
    [
      'a delta without an id keeps the run and its start',
      running({ runId: null, runStartedAtMs: null }),
      event({ state: 'delta', message: said('Hello') }),
      { state: running({ runId: null, streamText: 'Hello', runStartedAtMs: NOW, lastDeltaAtMs: NOW }) },
    ],
    [
      'a late delta of an ended run changes nothing',
      { ...idleRunState(), endedRunIds: ['r0'] },
      event({ state: 'delta', runId: 'r0', message: said('old') }),
      { state: { ...idleRunState(), endedRunIds: ['r0'] } },
    ],
    [
      'a final ends the run, times it and asks for the history',
      running(),
      event({ state: 'final', runId: 'r1' }),
      {
        state: { ...idleRunState(), lastCompletedRunDurationMs: 6_000, lastCompletedRunAtMs: NOW, endedRunIds: ['r1'] },
        reloadHistory: true,
      },
    ],
    [
      'a final of a run that was stopped keeps it stopped',
      stopped,
      event({ state: 'final', runId: 'r1' }),
      { state: stopped, reloadHistory: true },
    ],
    [
      'an aborted event after the user stopped the run keeps its time',
      stopped,
      event({ state: 'aborted', runId: 'r1' }),
      { state: stopped, reloadHistory: true },
    ],
    [
      'a final of an unknown start has no duration',
      running({ runStartedAtMs: null }),
      event({ state: 'final', runId: 'r9' }),
      { state: { ...idleRunState(), endedRunIds: ['r9', 'r1'] }, reloadHistory: true },
    ],
    [
      'an abort ends the run as stopped and asks for the history',
      running(),
      event({ state: 'aborted', runId: 'r1' }),
      { state: stopped, reloadHistory: true },
    ],
    [
      "an error ends the run with the gateway's text",
      running(),
      event({ state: 'error', runId: 'r1', errorMessage: ' quota exceeded ' }),
      { state: { ...idleRunState(), endedRunIds: ['r1'] }, error: 'quota exceeded' },
    ],
    [
      'an error without a text says the gateway reported one',
      running(),
      event({ state: 'error', errorMessage: '  ' }),
      { state: { ...idleRunState(), endedRunIds: ['r1'] }, error: 'shell.gatewayErrorState' },
    ],
  ])('%s', (_name, state, payload, expected) => {
    expect(applyChatEvent(state, payload, NOW)).toEqual(expected)
  })
})

describe('stoppedRun', () => {
  it('ends the run as stopped, timed from its start', () => {
    expect(stoppedRun(running(), NOW)).toEqual(stopped)
  })
})

describe('withEndedRuns', () => {
  it('keeps the newest ids once each, skipping missing ones', () => {
    let state = idleRunState()
    for (let i = 0; i < ENDED_RUNS_KEPT + 3; i += 1) state = withEndedRuns(state, `r${i}`, null, undefined, '', `r${i}`)
    expect(state.endedRunIds).toHaveLength(ENDED_RUNS_KEPT)
    expect(state.endedRunIds[0]).toBe('r3')
    expect(state.endedRunIds.at(-1)).toBe(`r${ENDED_RUNS_KEPT + 2}`)
  })
})
