// Store `toolTimeline`: a short, de-duplicated, redacted record of the active session's non-chat gateway
// events (agent activity, tool calls and results), from which the run status bar tells whether the agent
// is calling tools and when it last showed signs of life. The events are taken in batches by
// stores/connected/timelineIngest, which loads with the gateway client.
//
// Used by other code:
//   useToolTimelineStore(): entries (newest first, at most 120); prepend(groups), clear()
//   runToolEntries / entryBelongsToRun in lib/toolTimeline pick the current run's entries.
import { defineStore } from 'pinia'
import { shallowRef } from 'vue'
import type { TimelineEntry } from '../lib/toolTimeline'

export const TIMELINE_MAX_ENTRIES = 120

export const useToolTimelineStore = defineStore('toolTimeline', () => {
  // Replaced once per batch; entries never change after they are made.
  const entries = shallowRef<TimelineEntry[]>([])

  /** A batch's groups, oldest first: the last one ends up first. */
  function prepend(groups: readonly TimelineEntry[]): void {
    if (groups.length === 0) return
    entries.value = [...[...groups].reverse(), ...entries.value].slice(0, TIMELINE_MAX_ENTRIES)
  }

  function clear(): void {
    entries.value = []
  }

  return { entries, prepend, clear }
})

export type ToolTimelineStore = ReturnType<typeof useToolTimelineStore>
