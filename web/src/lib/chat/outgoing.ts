// The text of an outgoing message and of its optimistic stand-in. These texts are the same Chinese texts
// in both UI languages: they go to the agent, not only to the user; the user's own bubble shows the
// note about files the model did not get in the UI's language.
//   outgoingMessageText(draft, nonImageFiles, images), optimisticMessageText(draft, hasImages, fileNames)
// (lib/chat/attachmentNote shows the note in the UI's language.)
import { appendAttachmentPaths, type ChatAttachment } from './attachments'
import { NON_IMAGE_NOTE_HEAD, UNKNOWN_TYPE } from './attachmentNote'

export interface NonImageFile {
  name: string
  type: string
}

export const IMAGE_ONLY_PLACEHOLDER = '（图片附件）'
export const ATTACHMENT_ONLY_PLACEHOLDER = '（附件）'

/** Only the names and types of files the model cannot take are sent, never their content. */
function nonImageNote(files: readonly NonImageFile[]): string {
  const lines = files.map((file) => `- ${file.name}（${file.type || UNKNOWN_TYPE}）`)
  return `${NON_IMAGE_NOTE_HEAD}\n${lines.join('\n')}`
}

/** The `message` of `chat.send`; blank when there is nothing to send. */
export function outgoingMessageText(
  trimmedDraft: string,
  nonImageFiles: readonly NonImageFile[],
  images: readonly ChatAttachment[],
): string {
  let text = trimmedDraft
  if (nonImageFiles.length > 0) {
    const note = nonImageNote(nonImageFiles)
    text = trimmedDraft === '' ? `---\n${note}` : `${trimmedDraft}\n\n---\n${note}`
  }
  if (text.trim() === '' && images.length > 0) text = IMAGE_ONLY_PLACEHOLDER
  return appendAttachmentPaths(text, images)
}

export function optimisticMessageText(trimmedDraft: string, hasImages: boolean, fileNames: readonly string[]): string {
  const head = trimmedDraft !== '' ? trimmedDraft : hasImages ? IMAGE_ONLY_PLACEHOLDER : ''
  const parts = [head, ...fileNames.map((name) => `📎${name}`)].filter((part) => part !== '')
  return parts.length > 0 ? parts.join(' ') : ATTACHMENT_ONLY_PLACEHOLDER
}
