// The note an outgoing message carries about files the model did not get, as lib/chat/outgoing writes it
// (always in Chinese: it goes to the agent) and as the user's own bubble shows it (in the UI's language).
//   shownAttachmentNote(text) -> the text with that note in the UI's language
import { currentUiLocale, uiText } from '../uiText'

export const NON_IMAGE_NOTE_HEAD =
  '以下文件已随消息发送；网关当前仅将**图片**作为多模态附件传入模型，' +
  '其它格式请放到工作区或通过可访问链接提供：'
export const UNKNOWN_TYPE = '未知类型'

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
