// Typed calls by command name: the name must be in the native table and the arguments of the kinds its
// row declares, checked by the compiler against the generated command map.
import { callCommand } from '../bridge'
import type { CommandArgs, CommandName } from './commandTable.generated'

export type { CommandArgs, CommandName } from './commandTable.generated'

/** Calls a native command; resolves with its JSON result, rejects with its error text. */
export function invokeCommand<N extends CommandName>(name: N, args: CommandArgs<N>): Promise<unknown> {
  return callCommand(name, args as Record<string, unknown>)
}
