// The connected code's manifest: the modules of this folder gathered so that they load as one piece
// (src/connected.ts loads it; nothing imports this file statically).
// The client, its handshake and the frame checks come with the first of these.
export * as gatewayConnection from './gatewayConnection'
export * as chatLine from '../../lib/chat/chatLine'
export * as filters from '../../lib/chat/filters'
export * as chatRun from './chatRun'
export * as sessionList from './sessionList'
export * as chatSend from './chatSend'
export * as sessionSwitch from './sessionSwitch'
export * as chatEvents from './chatEvents'
export * as approvalSync from './approvalSync'
export * as timelineIngest from './timelineIngest'
