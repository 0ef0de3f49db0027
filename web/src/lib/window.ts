// Current-window operations of the shell, as the title bar uses them.
import { invoke, listen, type UnlistenFn } from './bridge'

export interface WindowSize {
  width: number
  height: number
}

/** null follows the system theme. */
export type WindowTheme = 'light' | 'dark' | null

export const WINDOW_RESIZED_EVENT = 'tolvane-window-resized'

export function minimize(): Promise<void> {
  return invoke<void>('plugin:window|minimize')
}

export function toggleMaximize(): Promise<void> {
  return invoke<void>('plugin:window|toggle_maximize')
}

/** The shell hides the main window to the tray instead of closing it. */
export function close(): Promise<void> {
  return invoke<void>('plugin:window|close')
}

export async function isMaximized(): Promise<boolean> {
  return (await invoke<unknown>('plugin:window|is_maximized')) === true
}

export function setTheme(theme: WindowTheme): Promise<void> {
  return invoke<void>('plugin:window|set_theme', { theme })
}

export function innerSize(): Promise<WindowSize> {
  return invoke<WindowSize>('plugin:window|inner_size')
}

/** Logical pixels. */
export function setSize(width: number, height: number): Promise<void> {
  return invoke<void>('plugin:window|set_size', { width, height })
}

/** The payload is in physical pixels. */
export function onResized(handler: (size: WindowSize) => void): Promise<UnlistenFn> {
  return listen<WindowSize>(WINDOW_RESIZED_EVENT, (event) => handler(event.payload))
}
