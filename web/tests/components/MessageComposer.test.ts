import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import MessageComposer from '../../src/components/MessageComposer.vue'
import { i18n } from '../../src/i18n'
import { useGatewayStore } from '../../src/stores/gateway'
import { useComposerStore } from '../../src/stores/composer'
import { usePreviewStore } from '../../src/stores/preview'
import { settleAsyncComponents } from '../support/asyncComponents'
import { fakeObjectUrls } from '../support/objectUrls'
import { fakeChatActions, resetFakeChatActions, useChatStore } from '../support/fakeChat'
import { freshPinia, mountInApp } from '../support/frame'

vi.mock('../../src/stores/chat', () => import('../support/fakeChat'))
vi.mock('../../src/connected', async (importOriginal) =>
  (await import('../support/fakeChat')).fakeConnected(importOriginal as never),
)

let wrapper: VueWrapper | undefined

async function mountComposer(status: 'connected' | 'disconnected' = 'connected') {
  const pinia = freshPinia()
  useGatewayStore().status = status
  const chat = useChatStore()
  const attached = useComposerStore()
  wrapper = mountInApp(MessageComposer, pinia)
  await flushPromises()
  return { chat, attached, pinia, composer: wrapper, text: wrapper.find('textarea') }
}

function sendButton(composer: VueWrapper) {
  return composer.findAll('button').find((button) => button.text() === i18n.global.t('common.send'))!
}

function pickerItems(composer: VueWrapper): string[] {
  return composer.findAll('[role=option] .slash-name').map((item) => item.text())
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
  resetFakeChatActions()
  fakeObjectUrls()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

describe('sending', () => {
  it('sends with Enter, keeps Shift+Enter for new lines and empties nothing itself', async () => {
    const { chat, text } = await mountComposer()
    await text.setValue('hello')
    expect(chat.draft).toBe('hello')
    await text.trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(fakeChatActions.sendMessage).not.toHaveBeenCalled()
    await text.trigger('keydown', { key: 'Enter' })
    expect(fakeChatActions.sendMessage).toHaveBeenCalledOnce()
  })

  it('does not send while an input method is composing', async () => {
    const { chat, text } = await mountComposer()
    await text.setValue('ni hao')
    await text.trigger('keydown', { key: 'Enter', isComposing: true })
    expect(fakeChatActions.sendMessage).not.toHaveBeenCalled()
  })

  it.each([
    ['an empty draft', () => {}, 'Enter a message or add an attachment to send'],
    [
      'a run in progress',
      (chat: ReturnType<typeof useChatStore>) => {
        chat.draft = 'next'
        chat.runId = 'run-1'
      },
      'Assistant is responding — button turns green when idle',
    ],
    [
      'only an unmarked file',
      () => {
        const attached = useComposerStore()
        attached.addPendingComposerFiles([new File(['x'], 'a.png', { type: 'image/png' })])
        attached.pendingComposerFiles[0]!.includeInSend = false
      },
      'Enter a message or add an attachment to send',
    ],
  ])('holds back with %s', async (_what, arrange, title) => {
    const { chat, composer, text } = await mountComposer()
    arrange(chat)
    await flushPromises()
    expect(sendButton(composer).attributes('disabled')).toBeDefined()
    expect(sendButton(composer).attributes('title')).toBe(title)
    await text.trigger('keydown', { key: 'Enter' })
    expect(fakeChatActions.sendMessage).not.toHaveBeenCalled()
  })

  it('sends a marked file without text, from the button too', async () => {
    const { attached, composer, text } = await mountComposer()
    attached.addPendingComposerFiles([new File(['x'], 'a.png', { type: 'image/png' })])
    await flushPromises()
    expect(sendButton(composer).attributes('title')).toBe('Send (session idle)')
    await text.trigger('keydown', { key: 'Enter' })
    await sendButton(composer).trigger('click')
    expect(fakeChatActions.sendMessage).toHaveBeenCalledTimes(2)
  })

  it('is offline without the gateway: nothing to type into, nothing to send or abort', async () => {
    const { composer, text } = await mountComposer('disconnected')
    expect(text.attributes('disabled')).toBeDefined()
    expect(sendButton(composer).attributes('title')).toBe('Not connected to gateway')
    const abort = composer.findAll('button').find((button) => button.text() === 'Abort')!
    expect(abort.attributes('disabled')).toBeDefined()
  })

  it('offers Abort only while something runs', async () => {
    const { chat, composer } = await mountComposer()
    const abort = () => composer.findAll('button').find((button) => button.text() === 'Abort')!
    expect(abort().attributes('disabled')).toBeDefined()
    chat.runId = 'r1'
    await flushPromises()
    expect(abort().attributes('disabled')).toBeUndefined()
    await abort().trigger('click')
    expect(fakeChatActions.abortRun).toHaveBeenCalledOnce()
  })

  it('shows the draft the store gives back after a failed send, and keeps it across remounts', async () => {
    const { chat, pinia, text } = await mountComposer()
    fakeChatActions.sendMessage.mockImplementation(async () => {
      const typed = chat.draft
      chat.draft = ''
      chat.sending = true
      await Promise.resolve()
      chat.sending = false
      chat.lastError = 'gateway not connected'
      chat.draft = typed
    })
    await text.setValue('keep me')
    await text.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect((text.element as HTMLTextAreaElement).value).toBe('keep me')
    expect(wrapper!.find('[role=alert]').text()).toBe('gateway not connected')
    wrapper!.unmount()
    wrapper = mountInApp(MessageComposer, pinia)
    await flushPromises()
    expect((wrapper.find('textarea').element as HTMLTextAreaElement).value).toBe('keep me')
  })
})

describe('slash commands', () => {
  it('lists all six for "/" and matches case-insensitively', async () => {
    const { composer, text } = await mountComposer()
    await text.setValue('/')
    await settleAsyncComponents()
    expect(pickerItems(composer)).toEqual(['/new', '/remember', '/forget', '/status', '/usage', '/model'])
    await text.setValue('/RE')
    expect(pickerItems(composer)).toEqual(['/remember'])
  })

  it('Enter on /model fills in the command and sends nothing; the next Enter sends', async () => {
    const { chat, composer, text } = await mountComposer()
    await text.setValue('/m')
    await text.trigger('keydown', { key: 'Enter' })
    expect(chat.draft).toBe('/model ')
    expect(pickerItems(composer)).toEqual([])
    expect(fakeChatActions.sendMessage).not.toHaveBeenCalled()
    await text.setValue('/model gpt-5')
    await text.trigger('keydown', { key: 'Enter' })
    expect(fakeChatActions.sendMessage).toHaveBeenCalledOnce()
  })

  it('moves with the arrows, chooses with Tab and closes with Escape, keeping the text', async () => {
    const { chat, composer, text } = await mountComposer()
    await text.setValue('/')
    await text.trigger('keydown', { key: 'ArrowUp' })
    await text.trigger('keydown', { key: 'Tab' })
    expect(chat.draft).toBe('/model ')
    await text.setValue('/')
    await text.trigger('keydown', { key: 'ArrowDown' })
    await text.trigger('keydown', { key: 'ArrowDown' })
    await text.trigger('keydown', { key: 'Enter' })
    expect(chat.draft).toBe('/forget ')
    await text.setValue('/us')
    expect(text.attributes('aria-activedescendant')).toBe('slash-option-0')
    await text.trigger('keydown', { key: 'Escape' })
    expect(chat.draft).toBe('/us')
    expect(composer.find('[role=listbox]').exists()).toBe(false)
    expect(text.attributes('aria-activedescendant')).toBeUndefined()
    await text.setValue('/u')
    expect(composer.find('[role=listbox]').exists()).toBe(true)
  })

  it('keeps choosing an exact command with Enter, while the button sends it', async () => {
    const { chat, composer, text } = await mountComposer()
    await text.setValue('/status')
    await text.trigger('keydown', { key: 'Enter' })
    expect(chat.draft).toBe('/status')
    expect(fakeChatActions.sendMessage).not.toHaveBeenCalled()
    await sendButton(composer).trigger('click')
    expect(fakeChatActions.sendMessage).toHaveBeenCalledOnce()
  })

  it('chooses an item on mouse press', async () => {
    const { chat, composer, text } = await mountComposer()
    await text.setValue('/')
    await settleAsyncComponents()
    await composer.findAll('[role=option]')[2]!.trigger('mousedown')
    expect(chat.draft).toBe('/forget ')
  })
})

describe('files', () => {
  function pasteEvent(items: Array<{ kind: string; type: string; file: File | null }>) {
    const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent
    Object.defineProperty(event, 'clipboardData', {
      value: {
        items: items.map((item) => ({ kind: item.kind, type: item.type, getAsFile: () => item.file })),
        files: [],
      },
    })
    return event
  }

  it('turns a pasted screenshot into a pending file and lets text paste through', async () => {
    const { attached, text } = await mountComposer()
    const shot = pasteEvent([{ kind: 'file', type: 'image/png', file: new File(['png'], 'image.png', { type: 'image/png' }) }])
    text.element.dispatchEvent(shot)
    expect(shot.defaultPrevented).toBe(true)
    expect(attached.pendingComposerFiles.map((entry) => entry.file.name)).toEqual(['image.png'])
    const words = pasteEvent([{ kind: 'string', type: 'text/plain', file: null }])
    text.element.dispatchEvent(words)
    expect(words.defaultPrevented).toBe(false)
  })

  it('adds dropped files of any type', async () => {
    const { attached, composer } = await mountComposer()
    const pdf = new File(['%PDF'], 'manual.pdf', { type: 'application/pdf' })
    const drop = new Event('drop', { bubbles: true, cancelable: true })
    Object.defineProperty(drop, 'dataTransfer', { value: { types: ['Files'], files: [pdf] } })
    composer.element.dispatchEvent(drop)
    expect(drop.defaultPrevented).toBe(true)
    expect(attached.pendingComposerFiles.map((entry) => entry.file)).toEqual([pdf])
  })

  it.each([
    [3, 3, '▼ Attachments (3)'],
    [4, 0, '▶ Attachments (4)'],
  ])('shows a first batch of %i files with %i rows open', async (count, rows, toggle) => {
    const { attached, composer } = await mountComposer()
    expect(composer.find('.attachments').exists()).toBe(false)
    attached.addPendingComposerFiles(Array.from({ length: count }, (_, i) => new File(['1'], `f${i}.txt`)))
    await settleAsyncComponents()
    expect(composer.findAll('.attachment')).toHaveLength(rows)
    expect(composer.find('.attachments-toggle').text()).toBe(toggle)
  })

  it('hands the chosen files to the pending list, and the same file can be chosen again', async () => {
    const { attached, composer } = await mountComposer()
    const chooser = composer.find<HTMLInputElement>('input[type=file]')
    const click = vi.spyOn(chooser.element, 'click').mockImplementation(() => {})
    await composer.findAll('button').find((button) => button.text() === i18n.global.t('common.attach'))!.trigger('click')
    expect(click).toHaveBeenCalledOnce()
    const file = new File(['x'], 'notes.md')
    Object.defineProperty(chooser.element, 'files', { value: [file], configurable: true })
    await chooser.trigger('change')
    expect(attached.pendingComposerFiles.map((entry) => entry.file)).toEqual([file])
    expect(chooser.element.value).toBe('')
  })

  it('folds the list at a fourth file, unfolds when emptied, and previews without sending', async () => {
    const { attached, composer } = await mountComposer()
    const files = ['a.png', 'b.txt', 'c.md', 'd.pdf'].map((name) => new File(['1'], name))
    attached.addPendingComposerFiles(files.slice(0, 3))
    await settleAsyncComponents()
    expect(composer.findAll('.attachment')).toHaveLength(3)
    attached.addPendingComposerFiles(files.slice(3))
    await flushPromises()
    expect(composer.findAll('.attachment')).toHaveLength(0)
    expect(composer.find('.attachments-toggle').text()).toBe('▶ Attachments (4)')
    await composer.find('.attachments-toggle').trigger('click')
    const openUrl = vi.spyOn(usePreviewStore(), 'openUrl').mockResolvedValue()
    await composer.findAll('.attachment')[1]!.findAll('button').find((b) => b.text() === 'Preview only')!.trigger('click')
    expect(attached.pendingComposerFiles[1]!.includeInSend).toBe(false)
    expect(openUrl).toHaveBeenCalledWith(attached.pendingComposerFiles[1]!.objectUrl, 'b.txt')
    for (const entry of [...attached.pendingComposerFiles]) attached.removePendingComposerFile(entry.id)
    attached.addPendingComposerFiles([files[0]!])
    await flushPromises()
    expect(composer.findAll('.attachment')).toHaveLength(1)
  })
})
