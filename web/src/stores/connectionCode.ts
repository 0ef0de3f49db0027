// The modules that make up the connection's parts (see stores/connectionParts), gathered here so that
// they load as one piece. Nothing imports this file statically.
export * as client from '../lib/gateway/client'
export * as handshake from '../lib/gateway/handshake'
export * as sessionList from './sessionList'
export * as texts from '../lib/gateway/connectionTexts'
export * as debug from '../lib/gateway/debug'
export * as chatLine from '../lib/chat/chatLine'
export * as chatRun from './chatRun'
export * as chatSend from './chatSend'
export * as chatEvents from './chatEvents'
export * as approval from './approvalSync'
export * as timeline from '../lib/timelineBatch'
