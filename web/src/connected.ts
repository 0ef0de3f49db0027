// The code that only runs once a gateway connection exists (stores/connected/, one chunk): the client, the
// checks of what the gateway sends, the handlers of its events and answers. None of it is needed to draw
// the first screen, so it loads with the first connect, in one piece and before the client is made: no
// frame can arrive before the code that handles it is there. This file is its only door, and the home of
// the user's actions on the chat, the sessions and the approvals.
//
// An action before the first connect loads the chunk and runs without a client: the connected code
// already handles that (a send keeps its draft, a decision stays queued with the not-connected text).
//
// Used by other code:
//   loadConnected() -> the connected code (the gateway's connector, the actions)
//   connected() -> the connected code, or null before it loaded (gatewayRoutes and the message list, which
//     call into it synchronously so that events keep their arrival order)
//   gatewayConnector: what src/gatewayRoutes installs in the gateway store
//   sendMessage(), abortRun(), resolveApproval(decision), selectSession(key), closeSession(key),
//     startNewChat(), cycleSession(+1 | -1)
import { shallowRef } from 'vue'
import { withLaterTexts } from './i18n/switchLocale'
import type { ApprovalDecision } from './lib/approval'
import { loadOnce } from './lib/loadOnce'
import type { GatewayConnector } from './stores/gateway'

export type Connected = typeof import('./stores/connected')

// A ref, so that a computed value reading the code is computed again once it is there.
const loaded = shallowRef<Connected | null>(null)

// With the catalogue's later part: what the gateway sends may be told in any of its texts. A load that
// failed is tried again by the next connect.
export const loadConnected: () => Promise<Connected> = loadOnce(() =>
  withLaterTexts(() => import('./stores/connected'))().then((code) => (loaded.value = code)),
)

export function connected(): Connected | null {
  return loaded.value
}

export const gatewayConnector: GatewayConnector = async () => (await loadConnected()).gatewayConnection.createGatewayConnection

export async function sendMessage(): Promise<void> {
  await (await loadConnected()).chatSend.useChatSendStore().sendMessage()
}

/** Stops the agent's run of the active session, if there is one. */
export async function abortRun(): Promise<void> {
  await (await loadConnected()).chatSend.useChatSendStore().abortIfStreaming()
}

export async function resolveApproval(decision: ApprovalDecision): Promise<void> {
  await (await loadConnected()).approvalSync.resolveApproval(decision)
}

export async function selectSession(key: string): Promise<void> {
  await (await loadConnected()).sessionSwitch.useSessionSwitchStore().selectSession(key)
}

export async function closeSession(key: string): Promise<void> {
  await (await loadConnected()).sessionSwitch.useSessionSwitchStore().closeSession(key)
}

export async function startNewChat(): Promise<void> {
  await (await loadConnected()).sessionSwitch.useSessionSwitchStore().startNewChat()
}

export async function cycleSession(step: 1 | -1): Promise<void> {
  await (await loadConnected()).sessionSwitch.useSessionSwitchStore().cycleSession(step)
}
