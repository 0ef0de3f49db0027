// The one place that knows how to reach the desktop shell. Everything else asks isDesktop()
// and goes through invoke/callCommand/listen, so the same UI keeps working in a plain browser.
//
// Exports:
//   isDesktop()                    the shell marker (window.__TOLVANE__) is present
//   invoke(key, args)              the shell's window operations; rejects with an Error (message = native text)
//   callCommand(name, args)        under invokeCommand (lib/desktop/commands), the one way code calls a command:
//                                  answer handed back unchanged, rejects with the native text itself
//   listen(event, handler)         native events; resolves once the shell registered the listener
// The typed command call, the link opener and the native error texts live in lib/desktop/.

import { textOf } from './errors'

export interface TolvaneEvent<T = unknown> {
  event: string
  payload: T
}

export type UnlistenFn = () => void

/** The page API the shell injects as window.__TOLVANE__. */
export interface TolvanePageApi {
  /** Resolves with the command's JSON result; rejects with its error text (a string). */
  invoke(key: string, args: Record<string, unknown>): Promise<unknown>
  /** Resolves once the shell has registered the listener. */
  listen(event: string, handler: (event: TolvaneEvent) => void): Promise<() => unknown>
}

export const BRIDGE_UNAVAILABLE = 'desktop bridge not available'

function pageApi(): TolvanePageApi | undefined {
  return typeof window === 'undefined' ? undefined : window.__TOLVANE__
}

export function isDesktop(): boolean {
  return pageApi() !== undefined
}

/**
 * Calls a command or built-in operation of the shell.
 * Always rejects with an Error whose message is the shell's error text, unchanged; outside the
 * desktop app it rejects with "desktop bridge not available: <key>".
 */
export async function invoke<T = unknown>(key: string, args: Record<string, unknown> = {}): Promise<T> {
  const api = pageApi()
  if (!api) throw new Error(`${BRIDGE_UNAVAILABLE}: ${key}`)
  try {
    return (await api.invoke(key, args)) as T
  } catch (error) {
    throw error instanceof Error ? error : new Error(textOf(error))
  }
}

/** Leaves out members without a value, as the shell's JSON would. */
function definedMembers(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value
  return out
}

/**
 * Calls a command and hands its promise back unchanged: it resolves with the command's JSON result and
 * rejects with the command's error text (a string) or the shell's refusal text. Outside the desktop app it
 * rejects with the text "desktop bridge not available: <name>".
 */
export function callCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const api = pageApi()
  if (!api) return Promise.reject(`${BRIDGE_UNAVAILABLE}: ${name}`)
  try {
    return api.invoke(name, definedMembers(args)) as Promise<T>
  } catch (error) {
    return Promise.reject(error)
  }
}

/**
 * Subscribes to a native event. The returned function is safe to call more than once.
 * Outside the desktop app nothing is ever delivered and the function does nothing.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (event: TolvaneEvent<T>) => void,
): Promise<UnlistenFn> {
  const api = pageApi()
  if (!api) return () => {}
  const unlisten = await api.listen(event, handler as (event: TolvaneEvent) => void)
  let active = true
  return () => {
    if (!active) return
    active = false
    // The shell may answer the removal asynchronously; a late failure there is of no use to the caller.
    void Promise.resolve(unlisten()).catch(() => {})
  }
}
