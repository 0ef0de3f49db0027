// The lines the message list draws from the chat store's messages. The reading of gateway messages
// (lib/chat/chatLine) loads with the client (src/connected): before it there is nothing to show, and the
// lines are computed again once it is there.
//
// `messageLines` holds one ChatLine per stored message with a stable `key`, and is recomputed only when
// `messages` changes; `streamingLine` is the one line a delta changes. Rendering
// `[...messageLines, streamingLine]` with `line.key` as the row key keeps every stored row's props
// identical while a reply streams, so each delta re-renders that one row only.
import { computed, effectScope, type ComputedRef } from 'vue'
import { connected } from '../connected'
import type { ChatLine } from '../lib/chat/chatLine'
import { uiText } from '../lib/uiText'
import { useChatStore, type ChatStore } from '../stores/chat'

export interface ChatLines {
  messageLines: ComputedRef<ChatLine[]>
  streamingLine: ComputedRef<ChatLine | null>
}

// One set per chat store, outliving the component that asked first: histories are large.
const linesOf = new WeakMap<ChatStore, ChatLines>()

function makeLines(chat: ChatStore): ChatLines {
  const messageLines = computed<ChatLine[]>(() => {
    const read = connected()?.chatLine
    if (!read) return []
    return chat.messages.map((message, index) => ({
      ...read.toChatLine(message),
      key: read.chatMessageKey(message, index),
    }))
  })
  const streamingLine = computed<ChatLine | null>(() => {
    const read = connected()?.chatLine
    if (chat.runId === null || !read) return null
    const text = chat.streamText ?? ''
    const line: ChatLine =
      text.trim() !== ''
        ? { role: 'assistant', text, listText: read.chatListText(text) }
        : { role: 'assistant', text: uiText('shell.streaming'), listText: uiText('shell.streaming') }
    return { ...line, streaming: true, key: 'streaming' }
  })
  return { messageLines, streamingLine }
}

export function useChatLines(): ChatLines {
  const chat = useChatStore()
  let lines = linesOf.get(chat)
  if (lines === undefined) {
    lines = effectScope(true).run(() => makeLines(chat))!
    linesOf.set(chat, lines)
  }
  return lines
}
