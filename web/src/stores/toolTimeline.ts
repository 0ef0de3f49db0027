// Store `toolTimeline`: a short, de-duplicated, redacted record of the active session's non-chat gateway
// events (agent activity, tool calls and results), from which the run status bar tells whether the agent
// is calling tools and when it last showed signs of life.
//
// Used by other code:
//   useToolTimelineStore(): entries (newest first, at most 120); ingest(frame), clear()
//   runToolEntries / entryBelongsToRun in lib/toolTimeline pick the current run's entries.
import { defineStore } from 'pinia'
import { shallowRef } from 'vue'
import type { TimelineEntry, TimelineEvent } from '../lib/toolTimeline'
import { loadedConnectionParts } from './connectionParts'
import { useSessionStore } from './session'

export const TIMELINE_BATCH_MS = 120
export const TIMELINE_MAX_ENTRIES = 120

const IGNORED_EVENTS = new Set(['chat', 'connect.challenge'])

function entryId(at: number): string {
  let suffix = ''
  while (suffix.length < 8) suffix += Math.random().toString(36).slice(2)
  return `${at}-${suffix.slice(0, 8)}`
}

export const useToolTimelineStore = defineStore('toolTimeline', () => {
  // Replaced once per batch; entries never change after they are made.
  const entries = shallowRef<TimelineEntry[]>([])
  let queue: TimelineEvent[] = []
  let batchTimer: ReturnType<typeof setTimeout> | null = null

  function flush(): void {
    batchTimer = null
    const batch = queue
    queue = []
    const parts = loadedConnectionParts()
    if (batch.length === 0 || parts === null) return
    const at = Date.now()
    const groups = parts.timeline.groupTimelineBatch(batch, useSessionStore().activeSessionKey, at, () => entryId(at))
    if (groups.length === 0) return
    // The last group of the batch ends up first.
    entries.value = [...groups.reverse(), ...entries.value].slice(0, TIMELINE_MAX_ENTRIES)
  }

  /** Events arrive in bursts (one per streamed tool update): they are taken in batches of 120 ms. */
  function ingest(frame: { event: string; payload?: unknown }): void {
    // Frames come from a client, so the grouping (loaded with it) is there; without it nothing is kept.
    if (IGNORED_EVENTS.has(frame.event) || loadedConnectionParts() === null) return
    queue.push({ event: frame.event, payload: frame.payload })
    batchTimer ??= setTimeout(flush, TIMELINE_BATCH_MS)
  }

  function clear(): void {
    if (batchTimer !== null) clearTimeout(batchTimer)
    batchTimer = null
    queue = []
    entries.value = []
  }

  return { entries, ingest, clear }
})

export type ToolTimelineStore = ReturnType<typeof useToolTimelineStore>
