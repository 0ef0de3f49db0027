// Frames of the gateway protocol (version 3) and the payload shapes the stores check.
// Members not named here are allowed and kept; null never stands in for an optional member.
import * as v from 'valibot'

export const PROTOCOL_VERSION = 3

export interface RequestFrame {
  type: 'req'
  id: string
  method: string
  params?: unknown
}

export const GatewayErrorShapeSchema = v.looseObject({
  code: v.optional(v.string()),
  message: v.optional(v.string()),
  details: v.optional(v.unknown()),
})

export const ResponseFrameSchema = v.looseObject({
  type: v.literal('res'),
  id: v.string(),
  ok: v.boolean(),
  payload: v.optional(v.unknown()),
  error: v.optional(GatewayErrorShapeSchema),
})

export const EventFrameSchema = v.looseObject({
  type: v.literal('event'),
  event: v.string(),
  seq: v.optional(v.number()),
  payload: v.optional(v.unknown()),
})

export type ResponseFrame = v.InferOutput<typeof ResponseFrameSchema>
export type GatewayEventFrame = v.InferOutput<typeof EventFrameSchema>

/** The `connect` answer as the store reads it; any successful answer counts as a hello. */
export const HelloPayloadSchema = v.looseObject({
  type: v.optional(v.literal('hello-ok')),
  protocol: v.optional(v.number()),
  server: v.optional(
    v.looseObject({
      version: v.optional(v.string()),
      connId: v.optional(v.string()),
    }),
  ),
})

export type HelloPayload = Record<string, unknown>

/** The gateway may time a row by `updatedAt` alone; the page reads `lastActiveAt` everywhere. */
export const SessionRowSchema = v.pipe(
  v.looseObject({
    key: v.string(),
    label: v.optional(v.string()),
    lastActiveAt: v.optional(v.number()),
    updatedAt: v.optional(v.unknown()),
    inputTokens: v.optional(v.number()),
    outputTokens: v.optional(v.number()),
    totalTokens: v.optional(v.number()),
  }),
  v.transform((row) => {
    if (row.lastActiveAt !== undefined) return row
    const at = row.updatedAt
    return typeof at === 'number' && Number.isFinite(at) && at > 0 ? { ...row, lastActiveAt: at } : row
  }),
)

export const SessionsListPayloadSchema = v.looseObject({
  sessions: v.optional(v.array(SessionRowSchema)),
})

export type SessionsListPayload = v.InferOutput<typeof SessionsListPayloadSchema>

/** The sessions list as checked, or the text of what is wrong with it. */
export function checkSessionsList(payload: unknown): { list: SessionsListPayload } | { issues: string } {
  const checked = v.safeParse(SessionsListPayloadSchema, payload)
  return checked.success ? { list: checked.output } : { issues: formatSchemaIssues(checked.issues) }
}

export const ChatHistoryPayloadSchema = v.looseObject({
  messages: v.optional(v.array(v.unknown())),
})

export const ChatEventPayloadSchema = v.looseObject({
  sessionKey: v.string(),
  state: v.picklist(['delta', 'final', 'aborted', 'error']),
  runId: v.optional(v.string()),
  message: v.optional(v.unknown()),
  errorMessage: v.optional(v.string()),
})

export type ChatEventPayload = v.InferOutput<typeof ChatEventPayloadSchema>

export type SchemaIssues = readonly v.BaseIssue<unknown>[]

/** "path.to.member: message" per issue ("root" for the whole value), joined with "; ". */
export function formatSchemaIssues(issues: SchemaIssues): string {
  return issues.map((issue) => `${v.getDotPath(issue) || 'root'}: ${issue.message}`).join('; ')
}
