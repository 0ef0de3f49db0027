// Command-execution approvals: the gateway's request payload as the dialog reads it, and the texts and
// checks the dialog shows.
//   parseExecApprovalRequestedPayload(payload) -> ExecApprovalRequest | null
//   approvalCommandText(request), approvalCwd(request), countSimilarApprovals(current, queue)
//   usesShellWrapper(request), formatApprovalCountdown(remainingMs), isUnknownOrExpiredApprovalError(text)
import { isRecord } from './isRecord'

export type ApprovalDecision = 'allow-once' | 'allow-always' | 'deny'

export interface ExecApprovalRequest {
  approvalId: string
  sessionKey?: string
  sessionLabel?: string | null
  agentId?: string
  host?: string | null
  resolvedPath?: string | null
  security?: string | null
  ask?: string | null
  createdAtMs?: number
  expiresAtMs?: number
  systemRunPlan?: Record<string, unknown>
  command?: string
  commandPreview?: string
  commandArgv?: unknown[]
  cwd?: string | null
}

function trimmedId(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

/** The value when it is text, else undefined (so `??` falls through to the next source). */
function textOrUndefined(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined
}

/** A text, or null when the member is explicitly null; undefined when neither. */
function textOrNull(value: unknown): string | null | undefined {
  if (typeof value === 'string') return value
  return value === null ? null : undefined
}

function finite(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined
}

function planOf(source: Record<string, unknown>): Record<string, unknown> | undefined {
  if (isRecord(source.systemRunPlan)) return source.systemRunPlan
  return isRecord(source.system_run_plan) ? source.system_run_plan : undefined
}

function sessionLabelOf(source: Record<string, unknown>, payload: Record<string, unknown>): string | null | undefined {
  if (typeof source.sessionLabel === 'string') return source.sessionLabel
  if (typeof source.session === 'string') return source.session
  if (source.session === null) return null
  return textOrUndefined(payload.sessionLabel) ?? textOrUndefined(payload.session)
}

/**
 * The gateway has sent the request's fields both flat and inside `request`; the inner object wins and the
 * outer payload fills what it lacks. Without an id the event cannot be answered and is ignored.
 */
export function parseExecApprovalRequestedPayload(payload: unknown): ExecApprovalRequest | null {
  if (!isRecord(payload)) return null
  const inner = isRecord(payload.request) ? payload.request : undefined
  const approvalId =
    [payload.id, payload.approvalId, inner?.id].map(trimmedId).find((id) => id !== '') ?? ''
  if (approvalId === '') return null
  const source = inner ?? payload
  // An explicit null inside `request` wins over the outer payload.
  const pick = <T>(read: (from: Record<string, unknown>) => T | undefined): T | undefined => {
    const inside = read(source)
    return inside !== undefined || source === payload ? inside : read(payload)
  }

  const request: ExecApprovalRequest = { approvalId }
  const assign = <K extends keyof ExecApprovalRequest>(key: K, value: ExecApprovalRequest[K] | undefined) => {
    if (value !== undefined) request[key] = value
  }
  assign('systemRunPlan', pick(planOf))
  assign('sessionKey', pick((from) => textOrUndefined(from.sessionKey)))
  assign('agentId', pick((from) => textOrUndefined(from.agentId)))
  assign('command', pick((from) => textOrUndefined(from.command)))
  assign('commandPreview', pick((from) => textOrUndefined(from.commandPreview)))
  assign('sessionLabel', sessionLabelOf(source, payload))
  for (const key of ['host', 'resolvedPath', 'security', 'ask'] as const) {
    assign(key, pick((from) => textOrNull(from[key])))
  }
  assign('commandArgv', pick((from) => (Array.isArray(from.commandArgv) ? from.commandArgv : undefined)))
  assign('cwd', pick((from) => textOrNull(from.cwd)))
  assign('createdAtMs', finite(payload.createdAtMs))
  assign('expiresAtMs', finite(payload.expiresAtMs))
  return request
}

function nonBlank(value: unknown): string | undefined {
  const text = typeof value === 'string' ? value.trim() : ''
  return text === '' ? undefined : text
}

function joinedArgv(value: unknown): string | undefined {
  return Array.isArray(value) ? nonBlank(value.map((part) => String(part)).join(' ')) : undefined
}

/** The command as the dialog shows it; empty when the request names none. */
export function approvalCommandText(request: ExecApprovalRequest): string {
  const plan = request.systemRunPlan ?? {}
  return (
    nonBlank(plan.commandPreview) ??
    nonBlank(plan.commandText) ??
    joinedArgv(plan.argv) ??
    nonBlank(plan.rawCommand) ??
    nonBlank(request.commandPreview) ??
    nonBlank(request.command) ??
    joinedArgv(request.commandArgv) ??
    ''
  )
}

export function approvalCwd(request: ExecApprovalRequest): string | null {
  const planCwd = request.systemRunPlan?.cwd
  if (typeof planCwd === 'string') return planCwd
  return request.cwd ?? null
}

function similarityKey(request: ExecApprovalRequest): string {
  return [request.host, request.resolvedPath, approvalCommandText(request), approvalCwd(request), request.agentId]
    .map((part) => part ?? '')
    .join('::')
}

/** Queued requests other than the current one that ask for the same thing (the agent retried). */
export function countSimilarApprovals(current: ExecApprovalRequest, queue: readonly ExecApprovalRequest[]): number {
  const key = similarityKey(current)
  return queue.filter((other) => other !== current && similarityKey(other) === key).length
}

const SHELL_PATH_ENDINGS = ['\\cmd.exe', '\\powershell.exe', '\\pwsh.exe']
const SHELL_COMMAND = /^(cmd(?:\.exe)?\s+\/[cCkKrRsS]\b|powershell(?:\.exe)?\b|pwsh(?:\.exe)?\b|Get-[A-Za-z])/i

/** "Always allow" may not stick for commands run through a shell wrapper; the dialog says so. */
export function usesShellWrapper(request: ExecApprovalRequest): boolean {
  const path = (request.resolvedPath ?? '').toLowerCase()
  if (SHELL_PATH_ENDINGS.some((ending) => path.endsWith(ending))) return true
  return SHELL_COMMAND.test(approvalCommandText(request).trim())
}

/** Whole minutes, ":" and two-digit seconds, rounded up to the second, never below 0:00. */
export function formatApprovalCountdown(remainingMs: number): string {
  const seconds = Math.max(0, Math.ceil(remainingMs / 1000))
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`
}

export function isUnknownOrExpiredApprovalError(message: string): boolean {
  return /unknown or expired approval id/i.test(message)
}
