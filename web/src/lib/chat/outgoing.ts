// The text of an outgoing message and of its optimistic stand-in. These texts are the same Chinese texts
// in both UI languages: they go to the agent, not only to the user; the user's own bubble shows the
// note about files the model did not get in the UI's language.
//   outgoingMessageText(draft, nonImageFiles, images), optimisticMessageText(draft, hasImages, fileNames)
//   shownAttachmentNote(text) -> the text with that note in the UI's language
import { currentUiLocale, uiText } from '../uiText'
import { appendAttachmentPaths, type ChatAttachment } from './attachments'

export interface NonImageFile {
  name: string
  type: string
}

export const IMAGE_ONLY_PLACEHOLDER = '（图片附件）'
export const ATTACHMENT_ONLY_PLACEHOLDER = '（附件）'
const NON_IMAGE_NOTE_HEAD =
  '以下文件已随消息发送；网关当前仅将**图片**作为多模态附件传入模型，' +
  '其它格式请放到工作区或通过可访问链接提供：'
const UNKNOWN_TYPE = '未知类型'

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

const NOTE_FILE_LINE = /^- (.*)（([^（）]*)）$/

/** The note of `outgoingMessageText` in the UI's language; any other text comes back as it is. */
export function shownAttachmentNote(text: string): string {
  if (currentUiLocale() === 'zh') return text
  const lines = text.split('\n')
  const head = lines.indexOf(NON_IMAGE_NOTE_HEAD)
  if (head < 0) return text
  lines[head] = `${uiText('chatAttach.onlyImages')}:`
  for (let i = head + 1; i < lines.length; i++) {
    const file = NOTE_FILE_LINE.exec(lines[i] ?? '')
    if (!file) break
    const type = file[2] === UNKNOWN_TYPE ? uiText('common.unknown') : file[2]
    lines[i] = `- ${file[1]} (${type})`
  }
  return lines.join('\n')
}
