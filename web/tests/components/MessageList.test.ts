import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import MessageList from '../../src/components/MessageList.vue'
import type { ChatLine } from '../../src/lib/chat/chatLine'
import { chatSegmentLines } from '../../src/lib/previewLinks'
import { resetWorkspaceIdentityForTests } from '../../src/stores/messageListView'
import { freshPinia, mountInApp } from '../support/frame'

// Counts how often a row body works out its segments, i.e. how often a body re-renders.
vi.mock('../../src/lib/previewLinks', async (original) => {
  const real = await original<typeof import('../../src/lib/previewLinks')>()
  return { ...real, chatSegmentLines: vi.fn(real.chatSegmentLines) }
})

const VIEW_HEIGHT = 600
const ROW_HEIGHT = 40

let wrapper: VueWrapper | undefined

function line(index: number, extra: Partial<ChatLine> = {}): ChatLine {
  const text = `message ${index}`
  return { role: index % 2 ? 'assistant' : 'user', text, listText: text, key: `k${index}`, ...extra }
}

function manyLines(count: number): ChatLine[] {
  return Array.from({ length: count }, (_, index) => line(index))
}

/** jsdom has no layout: the list is 600 pixels high and each rendered row 40. */
function fakeLayout(): void {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('message-list') ? VIEW_HEIGHT : 0
  })
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(400)
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('message-row') ? ROW_HEIGHT : 0
  })
  vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return parseFloat((this.firstElementChild as HTMLElement | null)?.style.height ?? '') || 0
  })
  const offsets = new WeakMap<Element, number>()
  vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(function (this: HTMLElement) {
    return offsets.get(this) ?? 0
  })
  Object.defineProperty(HTMLElement.prototype, 'scrollTo', {
    configurable: true,
    // Like a browser: a scroll event only when the position changes.
    value(this: HTMLElement, options: ScrollToOptions) {
      const top = options.top ?? 0
      if ((offsets.get(this) ?? 0) === top) return
      offsets.set(this, top)
      this.dispatchEvent(new Event('scroll'))
    },
  })
}

function sizerHeight(list: VueWrapper): number {
  return parseFloat((list.find('.message-list-sizer').element as HTMLElement).style.height)
}

async function mountList(lines: ChatLine[], selectedIndex: number | null = null, followLatest = false) {
  const pinia = freshPinia()
  wrapper = mountInApp(MessageList, pinia, { props: { lines, selectedIndex, followLatest } })
  await flushPromises()
  await new Promise((resolve) => requestAnimationFrame(resolve))
  await flushPromises()
  return wrapper
}

function renderedIndexes(list: VueWrapper): number[] {
  return list.findAll('.message-row').map((row) => Number(row.attributes('data-index')))
}

beforeEach(() => {
  fakeLayout()
  resetWorkspaceIdentityForTests()
  vi.mocked(chatSegmentLines).mockClear()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  delete (HTMLElement.prototype as { scrollTo?: unknown }).scrollTo
})

async function frames(count = 3): Promise<void> {
  for (let i = 0; i < count; i += 1) {
    await new Promise((resolve) => requestAnimationFrame(resolve))
    await flushPromises()
  }
}

describe('virtualised rows', () => {
  it('renders only the rows in view and a few more, however long the history', async () => {
    const list = await mountList(manyLines(5000))
    const shown = renderedIndexes(list)
    expect(shown[0]).toBe(0)
    expect(shown.length).toBeGreaterThanOrEqual(VIEW_HEIGHT / ROW_HEIGHT)
    expect(shown.length).toBeLessThanOrEqual(VIEW_HEIGHT / ROW_HEIGHT + 2 * 6 + 1)
    // Room for every row, so the scroll bar tells the truth.
    // Rendered rows are measured; the rest keep the one-line estimate of 50.
    expect(sizerHeight(list)).toBe(shown.length * ROW_HEIGHT + (5000 - shown.length) * 50)
  })

  it('estimates rows not yet rendered by their line count, up to 400 pixels', async () => {
    const tall = (index: number, breaks: number) => line(index, { listText: `${index}${'\n'.repeat(breaks)}` })
    const list = await mountList([...Array.from({ length: 50 }, (_, i) => tall(i, 10)), tall(50, 100)])
    const rendered = renderedIndexes(list).length
    // Rendered rows are measured (40); the others are estimated at 32 + 18 × 11 and min(32 + 18 × 101, 400).
    expect(sizerHeight(list)).toBe(rendered * ROW_HEIGHT + (50 - rendered) * 230 + 400)
  })

  it('tells which row was clicked, and which is selected', async () => {
    const list = await mountList(manyLines(10), 3)
    expect(list.find('.message-row--selected').attributes('data-index')).toBe('3')
    await list.findAll('.message-row')[5]!.trigger('click')
    expect(list.emitted('select')).toEqual([[5]])
  })

  it('lets the keyboard choose a row, but not through a link inside it', async () => {
    const list = await mountList([line(0), line(1, { text: 'see https://x.test/a', listText: 'see https://x.test/a' })])
    const rows = list.findAll('.message-row')
    expect(rows.map((row) => row.attributes('tabindex'))).toEqual(['0', '0'])
    await rows[0]!.trigger('keydown', { key: 'Enter' })
    await rows[1]!.trigger('keydown', { key: ' ' })
    await rows[1]!.find('.link-chip').trigger('keydown', { key: 'Enter' })
    expect(list.emitted('select')).toEqual([[0], [1]])
  })

  it('re-renders only the streaming row while a reply grows', async () => {
    const stored = manyLines(200)
    const streaming: ChatLine = { role: 'assistant', text: 'Hel', listText: 'Hel', streaming: true, key: 'streaming' }
    const list = await mountList([...stored, streaming], 200, true)
    await frames()
    expect(list.find('.message-row--streaming').text()).toContain('Hel')
    vi.mocked(chatSegmentLines).mockClear()
    for (const text of ['Hello', 'Hello, wor', 'Hello, world']) {
      await list.setProps({ lines: [...stored, { ...streaming, text, listText: text }] })
    }
    await flushPromises()
    expect(vi.mocked(chatSegmentLines).mock.calls.map(([text]) => text)).toEqual([
      'Hello',
      'Hello, wor',
      'Hello, world',
    ])
    expect(list.find('.message-row--streaming').text()).toContain('Hello, world')
  })

  it('keeps the newest row in view while following, and stays put once a line was chosen', async () => {
    const lines = manyLines(500)
    const list = await mountList(lines, 499, true)
    await frames()
    expect(renderedIndexes(list)).toContain(499)
    await list.setProps({ lines: manyLines(501), selectedIndex: 500 })
    await frames()
    expect(renderedIndexes(list)).toContain(500)
    await list.setProps({ followLatest: false, selectedIndex: 10 })
    await frames()
    expect(renderedIndexes(list)).toContain(10)
    await list.setProps({ lines: manyLines(520) })
    await frames()
    expect(renderedIndexes(list)).not.toContain(519)
  })

  it('stops following when the user scrolls back, and comes back to the end from its button', async () => {
    const list = await mountList(manyLines(500), 499, true)
    await frames()
    const scroller = list.get('.message-list').element as HTMLElement
    const end = scroller.scrollTop
    expect(end).toBeGreaterThan(0)

    // The list's own scrolls never count as the user's.
    scroller.scrollTo({ top: end - 400 })
    expect(list.emitted('follow')).toBeUndefined()

    await list.get('.message-list').trigger('wheel')
    scroller.scrollTo({ top: end - 401 })
    expect(list.emitted('follow')).toEqual([[false]])
    await list.setProps({ followLatest: false })
    const back = list.get('.back-to-latest')
    expect(back.text()).toBe('↓ Follow Latest')

    await back.trigger('click')
    expect(list.emitted('follow')).toEqual([[false], [true]])
    await list.setProps({ followLatest: true })
    await frames()
    expect(scroller.scrollTop).toBe(end)
    expect(list.find('.back-to-latest').exists()).toBe(false)
  })

  it('follows again once the user scrolls all the way back down', async () => {
    const list = await mountList(manyLines(500), 499, false)
    await frames()
    const scroller = list.get('.message-list').element as HTMLElement
    const end = scroller.scrollHeight - VIEW_HEIGHT
    await list.get('.message-list').trigger('keydown', { key: 'End' })
    scroller.scrollTo({ top: end - 30 })
    expect(list.emitted('follow')).toBeUndefined()
    scroller.scrollTo({ top: end })
    expect(list.emitted('follow')).toEqual([[true]])
  })

  it('labels roles with the workspace names', async () => {
    const list = await mountList([line(0), line(1), { role: 'system', text: 's', listText: 's', key: 's' }])
    expect(list.findAll('.message-role').map((role) => role.text())).toEqual(['USER', 'ASSISTANT', 'SYSTEM'])
  })
})
