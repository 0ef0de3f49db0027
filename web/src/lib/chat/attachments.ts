// Composer files as `chat.send` attachments. The gateway passes only images to the model, so other files
// are refused here and the chat store lists them by name in the message text instead.
//   buildChatImageAttachment(file) -> ChatAttachment (rejects with NotChatImageAttachmentError for
//     non-images, with an ordinary error for oversized or unreadable images or a failed save)
//   coerceChatImageFile(file), appendAttachmentPaths(text, attachments)
import { isDesktop } from '../bridge'
import { invokeCommand } from '../desktop/commands'
import { uiText } from '../uiText'
import { isRecord } from '../isRecord'

export interface ChatAttachment {
  type: 'image'
  mimeType: string
  fileName: string
  /** Standard base64 of the image, or empty when the image was saved to disk. */
  content: string
  filePath?: string
  path?: string
}

export const MAX_CHAT_IMAGE_BYTES = 4_500_000

export class NotChatImageAttachmentError extends Error {
  override readonly name = 'NotChatImageAttachmentError'

  constructor(fileName: string) {
    super(`${fileName || 'image'}: ${uiText('chatAttach.onlyImages')}`)
  }
}

function startsWith(bytes: Uint8Array, signature: readonly number[], offset = 0): boolean {
  return signature.every((byte, index) => bytes[offset + index] === byte)
}

function sniffImageType(bytes: Uint8Array): string | null {
  if (bytes.length >= 4 && startsWith(bytes, [0x89, 0x50, 0x4e, 0x47])) return 'image/png'
  if (bytes.length >= 3 && startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg'
  if (bytes.length >= 6 && startsWith(bytes, [0x47, 0x49, 0x46, 0x38]) && (bytes[4] === 0x37 || bytes[4] === 0x39)) {
    return 'image/gif'
  }
  const riff = bytes.length >= 12 && startsWith(bytes, [0x52, 0x49, 0x46, 0x46])
  if (riff && startsWith(bytes, [0x57, 0x45, 0x42, 0x50], 8)) return 'image/webp'
  return null
}

async function headBytes(file: Blob, count: number): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(0, count).arrayBuffer())
}

/** A declared image is taken as it is; anything else must prove itself by its first bytes. */
export async function coerceChatImageFile(file: File): Promise<File> {
  if (file.type.startsWith('image/')) return file
  if (file.size < 6) throw new NotChatImageAttachmentError(file.name)
  const type = sniffImageType(await headBytes(file, 16))
  if (type === null) throw new NotChatImageAttachmentError(file.name)
  return new File([file], file.name || 'image', { type, lastModified: file.lastModified })
}

function readAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      const { result } = reader
      if (typeof result !== 'string') reject(new Error('read failed'))
      else resolve(result.slice(result.indexOf(',') + 1))
    }
    reader.onerror = () => reject(reader.error ?? new Error('read failed'))
    reader.readAsDataURL(file)
  })
}

export async function buildChatImageAttachment(file: File): Promise<ChatAttachment> {
  const image = await coerceChatImageFile(file)
  if (image.size > MAX_CHAT_IMAGE_BYTES) throw new Error(`${image.name || 'image'}: ${uiText('chatAttach.tooLarge')}`)
  const content = await readAsBase64(image)
  const mimeType = image.type || 'image/png'
  const fileName = image.name || 'image'
  if (isDesktop()) {
    // A rejected call (for example a build without the command's body) stops the send with its text.
    const saved: unknown = await invokeCommand('save_chat_attachment', {
      base64Data: content,
      fileName: image.name || 'image.png',
    })
    const path = isRecord(saved) && saved.ok === true && typeof saved.path === 'string' ? saved.path : ''
    if (path !== '') return { type: 'image', mimeType, fileName, content: '', filePath: path, path }
  }
  return { type: 'image', mimeType, fileName, content }
}

/** The saved files' paths as lines under the text, so the agent can open them from the workspace. */
export function appendAttachmentPaths(text: string, attachments: readonly ChatAttachment[]): string {
  const paths = attachments
    .map((attachment) => attachment.path || attachment.filePath)
    .filter((path): path is string => typeof path === 'string' && path !== '')
  if (paths.length === 0) return text
  const lines = paths.map((path) => `[Attachment: ${path}]`).join('\n')
  const trimmed = text.trim()
  return trimmed === '' ? lines : `${trimmed}\n\n${lines}`
}
