// How sessions are named and timed on screen: the session bar, the history dialog and the usage screens.
//   sessionDisplayLabel(key, label), formatSessionActiveTime(ms), isEndedLabel(label), endedSuffix()
//   sessionCycleTarget(rows, activeKey, step)   the Ctrl+Tab / Ctrl+Shift+Tab target, or null
import { currentUiLocale, uiText } from './uiText'

export const MAIN_SESSION_KEY = 'agent:main:main'

const ENDED_SUFFIXES = ['（已结束）', ' (closed)']

/** The current language's ended suffix. */
export function endedSuffix(): string {
  return uiText('sessionDisplay.endedSuffix')
}

export function isEndedLabel(label: string | null | undefined): boolean {
  const text = (label ?? '').trim()
  if (text === '') return false
  return [endedSuffix(), ...ENDED_SUFFIXES].some((suffix) => suffix !== '' && text.endsWith(suffix))
}

/** The label without an ended suffix, trimmed. */
export function stripEndedSuffix(label: string): string {
  let text = label.trim()
  for (const suffix of [endedSuffix(), ...ENDED_SUFFIXES]) {
    if (suffix !== '' && text.endsWith(suffix)) {
      text = text.slice(0, -suffix.length).trim()
      break
    }
  }
  return text
}

function shortId(id: string): string {
  return id.length > 12 ? `${id.slice(0, 10)}…` : id
}

export function sessionDisplayLabel(key: string, label?: string | null): string {
  const ended = isEndedLabel(label) ? endedSuffix() : ''
  if (!key.includes(':')) return uiText('sessionDisplay.newChat')
  if (key === MAIN_SESSION_KEY) return `agent:main${ended}`
  const whatsapp = /^agent:main:whatsapp:direct:(.+)$/.exec(key)
  if (whatsapp) return `WhatsApp ${whatsapp[1]}${ended}`
  const feishu = /^agent:main:feishu:direct:(.+)$/.exec(key)
  if (feishu) return `Feishu ${shortId(feishu[1] ?? '')}${ended}`
  if (key.startsWith('agent:main:openclaw-weixin:')) return `WeChat${ended}`
  const text = (label ?? '').trim()
  return text === '' ? key : text
}

export function formatSessionActiveTime(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) return uiText('sessionDisplay.noActiveTime')
  return new Date(ms).toLocaleString(currentUiLocale() === 'en' ? 'en-US' : 'zh-CN', {
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
  })
}

export function sessionCycleTarget(
  rows: readonly { key: string }[],
  activeKey: string | null,
  step: 1 | -1,
): string | null {
  const n = rows.length
  if (n < 2) return null
  const index = Math.max(0, rows.findIndex((row) => row.key === activeKey))
  const target = rows[(index + step + n) % n]?.key ?? null
  return target === activeKey ? null : target
}

/**
 * Whether an event's session key names the session the page has selected. A new chat is selected
 * under a bare key; the gateway files it under `agent:<agent id>:<that key>` and reports it so.
 */
export function sessionKeysMatch(eventKey: string, selectedKey: string): boolean {
  if (eventKey === selectedKey) return true
  if (selectedKey === '' || selectedKey.includes(':')) return false
  const parts = eventKey.split(':')
  return parts.length === 3 && parts[0] === 'agent' && parts[1] !== '' && parts[2] === selectedKey
}
