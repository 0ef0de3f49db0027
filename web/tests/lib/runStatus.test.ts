import { describe, expect, it } from 'vitest'
import { runStatus, runStatusTickMs, type RunStatusInput } from '../../src/lib/runStatus'

const START = 1_000_000
const NO_REPLY = 'No reply received for a while. Check gateway or click Abort.'
const NO_OUTPUT = 'No new output for a while. Click Abort if no progress.'

function input(extra: Partial<RunStatusInput> = {}): RunStatusInput {
  return {
    sending: false,
    agentBusy: false,
    runId: null,
    runStartedAtMs: null,
    lastDeltaAtMs: null,
    streaming: false,
    lastCompletedRunAtMs: null,
    lastCompletedRunDurationMs: null,
    lastCompletedRunStopped: false,
    backgroundAgentLastSeenMs: null,
    backgroundAgentSessionKey: null,
    activeSessionKey: 'agent:main:main',
    runToolEvents: 0,
    lastRunEventAtMs: null,
    approvalPending: false,
    ...extra,
  }
}

const running = (extra: Partial<RunStatusInput> = {}) =>
  input({ agentBusy: true, runId: 'r1', runStartedAtMs: START, ...extra })

describe('runStatus while the agent is busy', () => {
  it.each([
    ['sending', running({ sending: true }), 'Sending…'],
    ['waiting', running(), 'Reasoning / waiting for first output…'],
    ['waiting, with other events of the run', running({ lastRunEventAtMs: START + 10 }), 'Reasoning / waiting for first output…'],
    ['calling tools', running({ runToolEvents: 1, lastRunEventAtMs: START + 10 }), 'Calling tools…'],
    ['waiting on an approval', running({ approvalPending: true }), 'Calling tools…'],
    ['streaming', running({ streaming: true, lastDeltaAtMs: START }), 'Generating…'],
    ['streaming, with other events of the run', running({ streaming: true, lastRunEventAtMs: START }), 'Generating…'],
    ['streaming with one tool', running({ streaming: true, runToolEvents: 1 }), 'Generating… (1 tool event)'],
    ['streaming with tools', running({ streaming: true, runToolEvents: 2 }), 'Generating… (2 tool events)'],
  ])('%s', (_what, state, phase) => {
    expect(runStatus(state, START + 1234)).toEqual({ kind: 'busy', phase, elapsed: '1.2s', warning: null })
  })

  it('shows no time before a run id is known', () => {
    expect(runStatus(input({ agentBusy: true, sending: true }), START)).toMatchObject({ elapsed: null })
  })

  it.each([
    ['no first reply after 36 s', running(), 36_000, NO_REPLY],
    ['35 s is not yet a stall', running(), 35_000, null],
    ['no reply 36 s after a lifecycle event', running({ lastRunEventAtMs: START + 100 }), 36_101, NO_REPLY],
    ['other events keep a quiet run alive', running({ lastRunEventAtMs: START + 30_000 }), 60_000, null],
    ['a delta 47 s ago', running({ lastDeltaAtMs: START + 20_000 }), 67_000, null],
    ['a delta 49 s ago', running({ lastDeltaAtMs: START + 20_000 }), 69_000, NO_OUTPUT],
    ['a tool event after the delta', running({ lastDeltaAtMs: START, runToolEvents: 1, lastRunEventAtMs: START + 30_000 }), 70_000, null],
    ['a tool event 49 s ago', running({ runToolEvents: 1, lastRunEventAtMs: START + 1_000 }), 50_000, NO_OUTPUT],
    ['an approval waits however long', running({ approvalPending: true, runToolEvents: 1 }), 600_000, null],
    ['sending never warns', running({ sending: true }), 99_000, null],
  ])('%s', (_what, state, after, warning) => {
    expect(runStatus(state, START + after)).toMatchObject({ kind: 'busy', warning })
  })
})

describe('runStatus at rest', () => {
  it('says done for 10 s after a run, then hides', () => {
    const done = input({ lastCompletedRunAtMs: START, lastCompletedRunDurationMs: 8_250 })
    expect(runStatus(done, START + 9_999)).toEqual({ kind: 'done', text: 'Done · 8.3s', stopped: false })
    expect(runStatus(done, START + 10_000)).toEqual({ kind: 'hidden' })
  })

  it('says stopped after an abort', () => {
    const stopped = input({ lastCompletedRunAtMs: START, lastCompletedRunDurationMs: 2_000, lastCompletedRunStopped: true })
    expect(runStatus(stopped, START + 1)).toEqual({ kind: 'done', text: 'Stopped · 2.0s', stopped: true })
  })

  it('points at another session that is active, for two minutes', () => {
    const elsewhere = input({ backgroundAgentLastSeenMs: START, backgroundAgentSessionKey: 'agent:main:cron:x' })
    expect(runStatus(elsewhere, START + 119_999)).toEqual({ kind: 'background', sessionKey: 'agent:main:cron:x' })
    expect(runStatus(elsewhere, START + 120_000)).toEqual({ kind: 'hidden' })
    const here = input({ backgroundAgentLastSeenMs: START, backgroundAgentSessionKey: 'agent:main:main' })
    expect(runStatus(here, START + 1)).toEqual({ kind: 'hidden' })
  })
})

describe('runStatusTickMs', () => {
  it.each([
    ['busy', running(), 0, 1000],
    ['just done', input({ lastCompletedRunAtMs: START }), 0, 500],
    ['done notice over', input({ lastCompletedRunAtMs: START }), 10_500, null],
    ['background', input({ backgroundAgentLastSeenMs: START, backgroundAgentSessionKey: 'k' }), 5_000, 1000],
    ['idle', input(), 0, null],
  ])('%s → %s', (_what, state, after, tick) => {
    expect(runStatusTickMs(state, START + after)).toBe(tick)
  })
})
