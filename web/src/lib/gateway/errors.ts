// The error of a failed gateway request and the user text of any failure.
import { textOf } from '../errors'
import { uiText } from '../uiText'

export class GatewayRequestError extends Error {
  override readonly name = 'GatewayRequestError'
  readonly gatewayCode: string
  readonly details: unknown

  constructor(gatewayCode: string, message: string, details?: unknown) {
    super(message)
    this.gatewayCode = gatewayCode
    this.details = details
  }
}

/** Gateway codes with a hint of their own in the catalogue group `gatewayErr`. */
const HINT_KEYS: Record<string, string> = {
  UNAUTHORIZED: 'unauthorized',
  FORBIDDEN: 'forbidden',
  NOT_FOUND: 'notFound',
  UNAVAILABLE: 'unavailable',
  INVALID_ARGUMENT: 'invalidArgument',
  FAILED_PRECONDITION: 'failedPrecondition',
  ALREADY_EXISTS: 'alreadyExists',
  ABORTED: 'aborted',
  DEADLINE_EXCEEDED: 'deadlineExceeded',
}

export function gatewayErrorText(error: unknown): string {
  if (error instanceof GatewayRequestError) {
    const code = String(error.gatewayCode ?? '').toUpperCase()
    const hintKey = HINT_KEYS[code]
    const detail = error.message.trim() || code
    if (hintKey === undefined) return detail
    return uiText('gatewayErr.withDetail', { hint: uiText(`gatewayErr.${hintKey}`), detail })
  }
  return textOf(error)
}
