import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { i18n } from '../../../src/i18n'
import {
  NotChatImageAttachmentError,
  appendAttachmentPaths,
  buildChatImageAttachment,
  type ChatAttachment,
} from '../../../src/lib/chat/attachments'
import { shownAttachmentNote } from '../../../src/lib/chat/attachmentNote'
import { optimisticMessageText, outgoingMessageText } from '../../../src/lib/chat/outgoing'
import { connectUiText } from '../../../src/lib/uiText'
import { FakeBridge, installBridge, removeBridge } from '../../support/fakeBridge'

const bytes = (...values: number[]) => new Uint8Array(values)
const PNG = bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)

beforeAll(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
})

afterAll(() => connectUiText(null))
afterEach(() => removeBridge())

describe('buildChatImageAttachment in a browser', () => {
  it.each([
    ['png', PNG, 'image/png'],
    ['jpeg', bytes(0xff, 0xd8, 0xff, 0xe0, 0, 0), 'image/jpeg'],
    ['gif89a', bytes(0x47, 0x49, 0x46, 0x38, 0x39, 0x61), 'image/gif'],
    ['gif87a', bytes(0x47, 0x49, 0x46, 0x38, 0x37, 0x61), 'image/gif'],
    ['webp', bytes(0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x45, 0x42, 0x50), 'image/webp'],
  ])('recognises an undeclared %s by its first bytes', async (_name, content, mimeType) => {
    const attachment = await buildChatImageAttachment(new File([content], 'paste', { type: '' }))
    expect(attachment).toEqual({
      type: 'image',
      mimeType,
      fileName: 'paste',
      content: Buffer.from(content).toString('base64'),
    })
  })

  it.each([
    ['six bytes without a signature', bytes(1, 2, 3, 4, 5, 6), 'notes.bin'],
    ['fewer than six bytes, even a png head', PNG.slice(0, 5), 'tiny.png'],
    ['a gif head with a wrong version', bytes(0x47, 0x49, 0x46, 0x38, 0x30, 0x61), 'odd.gif'],
  ])('refuses %s as not an image', async (_name, content, name) => {
    const attempt = buildChatImageAttachment(new File([content], name, { type: '' }))
    await expect(attempt).rejects.toBeInstanceOf(NotChatImageAttachmentError)
    await expect(attempt).rejects.toThrow(`${name}: Gateway only supports image attachments`)
  })

  it('takes a declared image without looking at its bytes', async () => {
    const attachment = await buildChatImageAttachment(new File(['not really'], 'shot.png', { type: 'image/png' }))
    expect(attachment).toMatchObject({ mimeType: 'image/png', fileName: 'shot.png', content: btoa('not really') })
  })

  it('stops an image over 4.5 MB with an ordinary error', async () => {
    const big = new File([new Uint8Array(4_500_001)], 'big.png', { type: 'image/png' })
    const attempt = buildChatImageAttachment(big)
    await expect(attempt).rejects.toThrow('big.png: Exceeds ~4.5 MB limit, please compress and retry')
    await expect(attempt).rejects.not.toBeInstanceOf(NotChatImageAttachmentError)
  })
})

describe('buildChatImageAttachment in the application', () => {
  function desktop(answer: (args: Record<string, unknown>) => unknown) {
    return installBridge(new FakeBridge((key, args) => (key === 'save_chat_attachment' ? answer(args) : null)))
  }

  it('saves the image into the workspace and sends its path instead of its bytes', async () => {
    const bridge = desktop(() => ({ ok: true, path: '/home/u/.openclaw/workspace/.attachments/paste-1.png' }))
    const attachment = await buildChatImageAttachment(new File([PNG], 'shot.png', { type: 'image/png' }))
    expect(bridge.calls[0]).toEqual({
      key: 'save_chat_attachment',
      args: { base64Data: Buffer.from(PNG).toString('base64'), fileName: 'shot.png' },
    })
    const path = '/home/u/.openclaw/workspace/.attachments/paste-1.png'
    expect(attachment).toEqual({ type: 'image', mimeType: 'image/png', fileName: 'shot.png', content: '', filePath: path, path })
  })

  it.each([
    ['ok false', { ok: false, error: 'disk full' }],
    ['no path', { ok: true, path: '' }],
  ])('sends the bytes when the save answers %s', async (_name, answer) => {
    desktop(() => answer)
    const attachment = await buildChatImageAttachment(new File([PNG], 'shot.png', { type: 'image/png' }))
    expect(attachment.content).toBe(Buffer.from(PNG).toString('base64'))
    expect(attachment.path).toBeUndefined()
  })

  it('fails with the rejection of a build without the command body', async () => {
    desktop(() => {
      throw 'Command save_chat_attachment is not available in this build'
    })
    await expect(buildChatImageAttachment(new File([PNG], 'shot.png', { type: 'image/png' }))).rejects.toBe(
      'Command save_chat_attachment is not available in this build',
    )
  })
})

describe('appendAttachmentPaths', () => {
  const saved = (path: string, asFilePath = false): ChatAttachment =>
    asFilePath
      ? { type: 'image', mimeType: 'image/png', fileName: 'a', content: '', filePath: path }
      : { type: 'image', mimeType: 'image/png', fileName: 'a', content: '', path }
  const inline: ChatAttachment = { type: 'image', mimeType: 'image/png', fileName: 'a', content: 'QUJD' }

  it.each([
    ['no saved attachment', ' text ', [inline], ' text '],
    ['text and two paths', ' look ', [saved('/a.png'), saved('/b.png', true)], 'look\n\n[Attachment: /a.png]\n[Attachment: /b.png]'],
    ['paths only', '  ', [saved('/a.png')], '[Attachment: /a.png]'],
  ])('%s', (_name, text, attachments, expected) => {
    expect(appendAttachmentPaths(text, attachments)).toBe(expected)
  })
})

describe('outgoing texts', () => {
  const image: ChatAttachment = { type: 'image', mimeType: 'image/png', fileName: 'a.png', content: '', path: '/w/a.png' }
  const note = '以下文件已随消息发送；网关当前仅将**图片**作为多模态附件传入模型，其它格式请放到工作区或通过可访问链接提供：'

  it.each([
    ['draft only', 'hi', [], [], 'hi'],
    ['draft and non-image files', 'hi', [{ name: 'r.pdf', type: 'application/pdf' }, { name: 'x', type: '' }], [], `hi\n\n---\n${note}\n- r.pdf（application/pdf）\n- x（未知类型）`],
    ['non-image files only', '', [{ name: 'r.pdf', type: 'application/pdf' }], [], `---\n${note}\n- r.pdf（application/pdf）`],
    ['an image only', '', [], [image], '（图片附件）\n\n[Attachment: /w/a.png]'],
  ])('message: %s', (_name, draft, files, images, expected) => {
    expect(outgoingMessageText(draft, files, images)).toBe(expected)
  })

  it.each([
    ['draft and files', 'hi', false, ['a.pdf', 'b.png'], 'hi 📎a.pdf 📎b.png'],
    ['image without draft', '', true, ['b.png'], '（图片附件） 📎b.png'],
    ['non-image without draft', '', false, ['a.pdf'], '📎a.pdf'],
    ['nothing at all', '', false, [], '（附件）'],
  ])('optimistic: %s', (_name, draft, hasImages, names, expected) => {
    expect(optimisticMessageText(draft, hasImages, names)).toBe(expected)
  })

  it.each([
    ['en', 'the note in English', `hi\n\n---\nGateway only supports image attachments:\n- r.pdf (application/pdf)\n- x (Unknown)\n\n[Attachment: /w/a.png]`],
    ['zh', 'the note as sent', `hi\n\n---\n${note}\n- r.pdf（application/pdf）\n- x（未知类型）\n\n[Attachment: /w/a.png]`],
  ])('the sender sees, in %s, %s', (locale, _what, expected) => {
    i18n.global.locale.value = locale as 'en' | 'zh'
    const sent = outgoingMessageText('hi', [{ name: 'r.pdf', type: 'application/pdf' }, { name: 'x', type: '' }], [image])
    expect(shownAttachmentNote(sent)).toBe(expected)
    // A user who types the note's first words gets them back as typed.
    expect(shownAttachmentNote(`${note} and more`)).toBe(`${note} and more`)
  })
})
