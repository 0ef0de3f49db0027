// Store `timelineIngest`: the tool timeline's connected side. Gateway events arrive in bursts (one per
// streamed tool update), so they are queued and grouped in batches of 120 ms (lib/timelineBatch) before
// they reach the timeline. Loads with the gateway client; src/gatewayRoutes routes every frame here.
//
// Used by other code:
//   useTimelineIngestStore(): ingest(frame), clear() (the queue and the timeline, on a session switch)
import { defineStore } from 'pinia'
import { groupTimelineBatch } from '../../lib/timelineBatch'
import type { TimelineEvent } from '../../lib/toolTimeline'
import { useSessionStore } from '../session'
import { useToolTimelineStore } from '../toolTimeline'

export const TIMELINE_BATCH_MS = 120

const IGNORED_EVENTS = new Set(['chat', 'connect.challenge'])

function entryId(at: number): string {
  let suffix = ''
  while (suffix.length < 8) suffix += Math.random().toString(36).slice(2)
  return `${at}-${suffix.slice(0, 8)}`
}

export const useTimelineIngestStore = defineStore('timelineIngest', () => {
  const timeline = useToolTimelineStore()
  let queue: TimelineEvent[] = []
  let batchTimer: ReturnType<typeof setTimeout> | null = null

  function flush(): void {
    batchTimer = null
    const batch = queue
    queue = []
    if (batch.length === 0) return
    const at = Date.now()
    timeline.prepend(groupTimelineBatch(batch, useSessionStore().activeSessionKey, at, () => entryId(at)))
  }

  function ingest(frame: { event: string; payload?: unknown }): void {
    if (IGNORED_EVENTS.has(frame.event)) return
    queue.push({ event: frame.event, payload: frame.payload })
    batchTimer ??= setTimeout(flush, TIMELINE_BATCH_MS)
  }

  /** A batch of the session being left must not land in the next one's timeline. */
  function clear(): void {
    if (batchTimer !== null) clearTimeout(batchTimer)
    batchTimer = null
    queue = []
    timeline.clear()
  }

  return { ingest, clear }
})
