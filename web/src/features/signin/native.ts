// The sign-in area's native commands.
import { invokeCommand } from '@/lib/desktop/commands'

/** MiniMax's user-code sign-in for `region` ('global' or 'cn'): { ok, error? }; progress comes as events. */
export const runMiniMaxSignIn = (region: string) => invokeCommand('run_minimax_oauth', { region })
