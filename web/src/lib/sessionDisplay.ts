// How sessions are named and timed on screen: the session bar, the history dialog and the usage screens.
//   sessionDisplayLabel(key, label), formatSessionActiveTime(ms), isEndedLabel(label), endedSuffix()
//   sessionCycleTarget(rows, activeKey, step)   the Ctrl+Tab / Ctrl+Shift+Tab target, or null
//   canonicalSessionKey(key), sessionKeysMatch(a, b)   keys in the gateway's `agent:<id>:<key>` form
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

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/** A chat the page started: its key ends in the UUID it was made with, and nobody named it. */
function isUnnamedNewChat(key: string, label: string): boolean {
  const rest = /^agent:[^:]+:([^:]+)$/.exec(key)?.[1]
  if (rest === undefined || !UUID.test(rest)) return false
  const name = stripEndedSuffix(label)
  return name === '' || name === key || name === rest
}

/** "New chat", with the time of its last activity when known, so several of them can be told apart. */
function newChatLabel(activeAt?: number | null): string {
  const name = uiText('sessionDisplay.newChat')
  if (typeof activeAt !== 'number' || !Number.isFinite(activeAt) || activeAt <= 0) return name
  return `${name} · ${formatSessionActiveTime(activeAt)}`
}

export function sessionDisplayLabel(key: string, label?: string | null, activeAt?: number | null): string {
  const ended = isEndedLabel(label) ? endedSuffix() : ''
  if (!key.includes(':') || isUnnamedNewChat(key, label ?? '')) return newChatLabel(activeAt)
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
 * The gateway files a bare key under its main agent (`agent:main:<key>`) and reports it so; the page
 * keeps and compares keys in that form, or a chat of its own would look like someone else's.
 */
export function canonicalSessionKey(key: string): string {
  const trimmed = key.trim()
  if (trimmed === '' || trimmed.includes(':')) return trimmed
  return `agent:main:${trimmed}`
}

/** Whether two keys name one session once both are in the gateway's form. */
export function sessionKeysMatch(a: string, b: string): boolean {
  if (a.trim() === '' || b.trim() === '') return false
  return canonicalSessionKey(a) === canonicalSessionKey(b)
}
