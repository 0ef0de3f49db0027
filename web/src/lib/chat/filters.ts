// The two filters that keep tool noise and diagnostics out of the conversation.
//   isChatNoiseLine(role, text)       never shown
//   isDiagnosticChatLine(role, text)  shown only while diagnostics are on
import { ASSISTANT_META_ONLY_MARKER, SYSTEM_NO_TEXT_MARKER } from './lineMarkers'

const COLOUR_CODE = /\[\d+(?:;\d+)*m/
const BOX_FRAME = /┌[─┬┴┼╴╵╶╷]+┐|├[─┬┴┼]+┤/
const WEATHER_WORDS = /天气预报[:：]|°C|km\/h|局部多云|多云转晴|Partly cloudy|Open-Meteo|wttr\.in/i

// Names a dev-setup answer would tell the user to set for a locally built UI.
const BUILD_TIME_GATEWAY_SETTINGS = ['VITE_GATEWAY_TOKEN', 'VITE_GATEWAY_URL']

function nonBlankLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
}

function isPowerShellErrorRecord(text: string): boolean {
  if (/\bFullyQualifiedErrorId\s*:/i.test(text) && /\bCategoryInfo\b/i.test(text)) return true
  return (
    /SetValueInvocationException|ExceptionWhenSetting|ParentContainsErrorRecordException/i.test(text) &&
    (/\bFullyQualifiedErrorId\b/i.test(text) || /\+\s+~{3,}/.test(text) || /\+\s+\$/.test(text))
  )
}

function isCurrentTimeNote(text: string): boolean {
  const lines = nonBlankLines(text)
  if (lines.length !== 1) return false
  const line = lines[0] ?? ''
  return /^Current time:\s/i.test(line) && /\d{4}-\d{2}-\d{2}/.test(line) && /\bUTC\b/i.test(line)
}

/** A plain "Name / ---- / entries" table as package and skill listings print it. */
function isPlainNameTable(text: string): boolean {
  const lines = nonBlankLines(text)
  if (lines.length < 3 || lines.length > 28) return false
  if ((lines[0] ?? '').toLowerCase() !== 'name' || !/^-+$/.test(lines[1] ?? '')) return false
  const rest = lines.slice(2)
  const plain = rest.filter((line) => /^[A-Za-z0-9_.-]{1,120}$/.test(line) && !/[。！？]{2}/.test(line)).length
  return plain >= Math.max(1, Math.ceil(0.65 * rest.length))
}

function isCommandListing(text: string): boolean {
  // The escape character before a colour code may or may not have survived the trip.
  if (/\[\d+(?:;\d+)*mName\x1b?\[0m/.test(text) && /\[\d+(?:;\d+)*m----\x1b?\[0m/.test(text)) return true
  if (/\[\d+(?:;\d+)*mVersion\s*:\s*\x1b?\[0m/.test(text) && text.length < 200) return true
  if (isPlainNameTable(text)) return true
  return (
    COLOUR_CODE.test(text) &&
    text.length < 3500 &&
    nonBlankLines(text).length <= 24 &&
    (/(?:\[[\d;]*m|\b)(?:Scripts|Lib)\b/.test(text) || /\breadme\.rst\b/i.test(text))
  )
}

function isToolErrorJson(trimmed: string): boolean {
  if (!trimmed.startsWith('{')) return false
  try {
    const parsed: unknown = JSON.parse(trimmed)
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return false
    const record = parsed as Record<string, unknown>
    return record.status === 'error' && typeof record.tool === 'string' && typeof record.error === 'string'
  } catch {
    return false
  }
}

function isSkillDescriptionBlock(trimmed: string): boolean {
  if (!trimmed.startsWith('---')) return false
  const later = trimmed.split(/\r?\n/).slice(1).join('\n')
  if (!/^\s*name:[ \t]*\S/m.test(later) || !/^\s*description:\s/m.test(later)) return false
  return (
    trimmed.length > 180 ||
    /^---[\s\S]{0,800}---\s*\n#\s+/.test(trimmed) ||
    /^\s*metadata:\s*\{[\s\S]*"openclaw"/m.test(later)
  )
}

function isTerminalArt(text: string): boolean {
  if (text.length < 80) return false
  const escapes = text.includes('\u001b[') || /\[\d+;\d+m/.test(text)
  const weather = WEATHER_WORDS.test(text)
  const box = BOX_FRAME.test(text)
  return (escapes && (weather || box)) || (box && weather && text.length > 200)
}

function isSystemNoise(text: string, trimmed: string): boolean {
  return (
    isCommandListing(text) ||
    (/^Version\s*:\s*\d+(\.\d+)*\s*$/i.test(trimmed) && trimmed.length < 48) ||
    isToolErrorJson(trimmed) ||
    isSkillDescriptionBlock(trimmed) ||
    isTerminalArt(text) ||
    /^(\(no output\)|no output)$/i.test(trimmed) ||
    /^v\d+\.\d+(\.\d+)?([a-z0-9.-]*)?$/i.test(trimmed) ||
    (trimmed.includes('workspace@') &&
      (trimmed.includes('`--') || trimmed.includes('|--') || /├──|│--|└--/.test(trimmed))) ||
    /^Successfully wrote \d+ bytes to/im.test(trimmed)
  )
}

export function isChatNoiseLine(role: string, text: string): boolean {
  const trimmed = text.trim()
  if (isPowerShellErrorRecord(text)) return true
  if ((role === 'user' || role === 'system') && /A new session was started via \/new or \/reset/i.test(text)) return true
  if (role === 'user' && isCurrentTimeNote(text)) return true
  if (role === 'assistant' && trimmed.startsWith(ASSISTANT_META_ONLY_MARKER)) return true
  return role === 'system' && isSystemNoise(text, trimmed)
}

function countLinesWith(text: string, needle: string): number {
  return text.split(/\r?\n/).filter((line) => line.includes(needle)).length
}

function isGatewaySetupAnswer(text: string): boolean {
  if (text.length <= 320) return false
  const phrases = ['Gateway 连接信息', '开发 Control UI 需要的关键配置', '**WebSocket URL:**', 'WebSocket URL:']
  const aboutGateway = phrases.some((phrase) => text.includes(phrase))
  if (!aboutGateway) return false
  return BUILD_TIME_GATEWAY_SETTINGS.some((name) => text.includes(name)) || /\*\*Token:\*\*/i.test(text)
}

function isPathListing(text: string): boolean {
  if (text.length <= 400) return false
  const lines = countLinesWith(text, '.openclaw')
  if (lines >= 4) return true
  return /\[?\d+;?\d*m.*FullName/i.test(text) && /\.openclaw[/\\]/.test(text) && lines >= 2
}

export function isDiagnosticChatLine(role: string, text: string): boolean {
  const trimmed = text.trim()
  if (
    trimmed.length <= 420 &&
    (/^\(?\s*command\s+exited\s+with\s+code/i.test(trimmed) ||
      /\(Command\s+exited\s+with\s+code/i.test(trimmed))
  ) {
    return true
  }
  if (
    role === 'assistant' &&
    (trimmed.startsWith(ASSISTANT_META_ONLY_MARKER) || trimmed.startsWith(SYSTEM_NO_TEXT_MARKER))
  ) {
    return true
  }
  if (role === 'assistant' && isGatewaySetupAnswer(text)) return true
  if (role === 'user' && text.includes('Exec failed')) {
    if (text.includes('FAQ:') || /docs\.openclaw\.ai/i.test(text)) return true
    if (text.length > 400 && /^System:\s+\[/m.test(text)) return true
  }
  return role !== 'system' && isPathListing(text)
}

/** Whether the message list shows a line: noise never, system and diagnostic lines on request. */
export function isShownChatLine(line: { role: string; text: string }, diagnostics: boolean): boolean {
  if (isChatNoiseLine(line.role, line.text)) return false
  return diagnostics || (line.role !== 'system' && !isDiagnosticChatLine(line.role, line.text))
}
