// Hook points between the gateway and session stores and the stores that come with the chat, the
// approvals, the tool timeline and the message list. Each link is reached asynchronously and may answer
// null while its store does not exist yet; the caller then skips that step.
//
// Wiring, when the stores land, is one line each in `links` below, for example
//   chat: async () => (await import('./chat')).useChatStore(),
//   toolTimeline: async () => (await import('./toolTimeline')).useToolTimelineStore(),
//   approval: async () => { const m = await import('./approval'); return { store: m.useApprovalStore(),
//     parseExecApprovalRequestedPayload: m.parseExecApprovalRequestedPayload } },
//   messageListView: async () => (await import('./messageListView')).usePreviewStore(),
// Tests replace links with setStoreLinks.
import type { GatewayEventFrame } from '../lib/gateway/frames'

/** What the gateway and session stores use of the chat store (including its model picker). */
export interface ChatStoreLink {
  readonly sending: boolean
  readonly runId: string | null
  readonly streamText: string | null
  readonly flashingSessionKeys: readonly string[]
  lastError: string | null
  loadHistory(options?: { silent?: boolean }): Promise<unknown>
  abortIfStreaming(): Promise<unknown>
  handleGatewayEvent(frame: GatewayEventFrame): unknown
  scheduleDebouncedSilentHistoryFromGateway(source: string): unknown
  noteBackgroundAgentActivity(sessionKey: string): unknown
  refreshOpenClawModelPicker(): Promise<unknown>
}

export interface ToolTimelineLink {
  ingest(frame: GatewayEventFrame): unknown
  clear(): unknown
}

export interface ApprovalLink {
  store: {
    addPending(request: never): unknown
    removePending(id: string): unknown
    setRecentNotice(text: string, durationMs?: number): unknown
  }
  /** An approval request, or null when the payload names none. */
  parseExecApprovalRequestedPayload(payload: Record<string, unknown>): unknown
}

export interface MessageListViewLink {
  resetForNewSession(): unknown
}

export interface StoreLinks {
  chat: () => Promise<ChatStoreLink | null>
  toolTimeline: () => Promise<ToolTimelineLink | null>
  approval: () => Promise<ApprovalLink | null>
  messageListView: () => Promise<MessageListViewLink | null>
}

const notYet = async () => null

const links: StoreLinks = {
  chat: async () => (await import('./chat')).useChatStore(),
  toolTimeline: async () => (await import('./toolTimeline')).useToolTimelineStore(),
  approval: async () => {
    const m = await import('./approval')
    return { store: m.useApprovalStore(), parseExecApprovalRequestedPayload: m.parseExecApprovalRequestedPayload }
  },
  messageListView: async () => (await import('./messageListView')).usePreviewStore(),
}

export function storeLinks(): Readonly<StoreLinks> {
  return links
}

export function setStoreLinks(next: Partial<StoreLinks>): void {
  Object.assign(links, next)
}

export function resetStoreLinks(): void {
  Object.assign(links, { chat: notYet, toolTimeline: notYet, approval: notYet, messageListView: notYet })
}
