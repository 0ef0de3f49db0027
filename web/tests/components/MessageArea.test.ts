import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import MessageArea from '../../src/components/MessageArea.vue'
import MessageList from '../../src/components/MessageList.vue'
import { i18n } from '../../src/i18n'
import type { ChatLine } from '../../src/lib/chat/chatLine'
import { connectUiText } from '../../src/lib/uiText'
import { useMessageListViewStore } from '../../src/stores/messageListView'
import { usePreviewStore } from '../../src/stores/preview'
import { fakeChatLines, useChatStore } from '../support/fakeChat'
import { freshPinia, mountInApp } from '../support/frame'
import { loadConnectionCode } from '../support/connectedCode'
import { fakeObjectUrls } from '../support/objectUrls'

vi.mock('../../src/stores/chat', () => import('../support/fakeChat'))
vi.mock('../../src/composables/useChatLines', () => import('../support/fakeChat'))

let wrapper: VueWrapper | undefined

const user = (text: string, listText = text): ChatLine => ({ role: 'user', text, listText, key: `u:${text}` })
const assistant = (text: string, listText = text): ChatLine => ({ role: 'assistant', text, listText, key: `a:${text}` })
const system = (text: string): ChatLine => ({ role: 'system', text, listText: text, key: `s:${text}` })
const NOISE = '(no output)'
const DIAGNOSTIC = '(Command exited with code 1)'

async function mountArea(lines: ChatLine[]) {
  const pinia = freshPinia()
  const chat = useChatStore()
  chat.messages = lines.map((line) => ({ role: line.role, text: line.text }))
  fakeChatLines.messageLines.value = lines
  fakeChatLines.streamingLine.value = null
  wrapper = mountInApp(MessageArea, pinia)
  await flushPromises()
  return { chat, area: wrapper, view: useMessageListViewStore(), preview: usePreviewStore() }
}

function shownLines(area: VueWrapper): readonly ChatLine[] {
  return area.findComponent(MessageList).props('lines') as readonly ChatLine[]
}

beforeEach(async () => {
  // Lines come with a connection, and the list's filters with the code it loads.
  await loadConnectionCode()
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
  fakeObjectUrls()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.unstubAllGlobals()
  connectUiText(null)
})

describe('which lines are shown', () => {
  it('hides noise always, and system and diagnostic lines unless asked', async () => {
    const { area, view } = await mountArea([user('hi'), system(NOISE), system('tool said'), assistant(DIAGNOSTIC), assistant('hello')])
    expect(shownLines(area).map((line) => line.text)).toEqual(['hi', 'hello'])
    view.setShowDiagnosticMessages(true)
    await flushPromises()
    expect(shownLines(area).map((line) => line.text)).toEqual(['hi', 'tool said', DIAGNOSTIC, 'hello'])
  })

  it('appends the reply in progress as the last line', async () => {
    const { area, chat } = await mountArea([user('hi')])
    fakeChatLines.streamingLine.value = { role: 'assistant', text: 'Thinking…', listText: 'Thinking…', streaming: true, key: 'streaming' }
    await flushPromises()
    expect(shownLines(area).at(-1)?.streaming).toBe(true)
    const first = shownLines(area)[0]
    fakeChatLines.streamingLine.value = { role: 'assistant', text: 'Hel', listText: 'Hel', streaming: true, key: 'streaming' }
    await flushPromises()
    // Stored lines keep their identity while the reply grows.
    expect(shownLines(area)[0]).toBe(first)
    expect(shownLines(area).at(-1)?.text).toBe('Hel')
  })

  it.each([
    ['history loading', [user('x')], true, false, 'Loading history…'],
    ['only hidden lines', [system('a'), system('b')], false, false, 'Session messages are hidden by filter'],
    ['no messages', [], false, false, 'No messages yet'],
    ['only noise, diagnostics on', [system(NOISE)], false, true, 'No visible messages.'],
  ])('says why there is no list: %s', async (_what, lines, loading, diagnostics, text) => {
    const { area, chat, view } = await mountArea(lines)
    chat.historyLoading = loading
    view.setShowDiagnosticMessages(diagnostics)
    await flushPromises()
    expect(area.findComponent(MessageList).exists()).toBe(false)
    expect(area.text()).toContain(text)
  })

  it('shows the filtered-messages hint with its emphasis as markup', async () => {
    const { area } = await mountArea([system('a')])
    expect(area.find('strong').text()).toBe('system')
  })
})

describe('choosing a line', () => {
  it('stops following and shows the full text of an abbreviated line', async () => {
    const { area, view, preview } = await mountArea([user('short'), assistant('the whole long answer', 'the whole…')])
    expect(area.findComponent(MessageList).props('selectedIndex')).toBe(1)
    area.findComponent(MessageList).vm.$emit('select', 1)
    await flushPromises()
    expect(view.followLatest).toBe(false)
    expect(preview.chatMessagePreview).toEqual({
      title: 'Assistant message (full text)',
      body: 'the whole long answer',
      role: 'assistant',
    })
    area.findComponent(MessageList).vm.$emit('select', 0)
    await flushPromises()
    expect(preview.chatMessagePreview).toBeNull()
    expect(area.findComponent(MessageList).props('selectedIndex')).toBe(0)
  })

  it('shows an embedded image instead, and forgets it for the next line', async () => {
    const image = `here data:image/png;base64,${'QUFB'.repeat(8)}`
    const { area, preview } = await mountArea([assistant(image, '[Image]'), user('plain')])
    area.findComponent(MessageList).vm.$emit('select', 0)
    expect(preview.savableEmbeddedImage).not.toBeNull()
    area.findComponent(MessageList).vm.$emit('select', 1)
    expect(preview.savableEmbeddedImage).toBeNull()
    expect(preview.target).toBeNull()
  })
})
