// Hook points between the gateway and session stores and the stores of the chat, the approvals, the tool
// timeline and the message list. The links load those stores lazily, so the connection code does not pull
// the chat screens into its own chunk; a link may answer null (tests replace links with setStoreLinks), and
// the caller then skips that step.
import type { GatewayEventFrame } from '../lib/gateway/frames'

/** What the gateway and session stores use of the chat store. */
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

/** The module's import, started once: every gateway event goes through a link. */
function once<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null
  return () => (loading ??= load())
}

const chatModule = once(() => import('./chat'))
const toolTimelineModule = once(() => import('./toolTimeline'))
const approvalModule = once(() => import('./approval'))
const messageListViewModule = once(() => import('./messageListView'))

const links: StoreLinks = {
  chat: async () => (await chatModule()).useChatStore(),
  toolTimeline: async () => (await toolTimelineModule()).useToolTimelineStore(),
  approval: async () => {
    const m = await approvalModule()
    return { store: m.useApprovalStore(), parseExecApprovalRequestedPayload: m.parseExecApprovalRequestedPayload }
  },
  messageListView: async () => (await messageListViewModule()).useMessageListViewStore(),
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
