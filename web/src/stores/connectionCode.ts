// The modules that make up the connection's parts (see stores/connectionParts), gathered here so that
// they load as one piece. Nothing imports this file statically.
// The client, its handshake and the frame checks come with the first of these.
export * as gatewayConnection from './gatewayConnection'
export * as debug from '../lib/gateway/debug'
export * as sessionList from './sessionList'
export * as chatLine from '../lib/chat/chatLine'
export * as filters from '../lib/chat/filters'
export * as chatRun from './chatRun'
export * as chatSend from './chatSend'
export * as chatEvents from './chatEvents'
export * as approval from './approvalSync'
export * as timeline from '../lib/timelineBatch'
