// The frame's window-wide keyboard shortcuts; the first rule that matches wins.
export type FrameShortcut =
  | 'closeHistory'
  | 'toggleToolSidebar'
  | 'togglePreview'
  | 'nextSession'
  | 'previousSession'

type KeyInput = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'altKey' | 'metaKey' | 'shiftKey'>

function isCtrlAlt(event: KeyInput, letter: string): boolean {
  if (!event.ctrlKey || !event.altKey || event.metaKey || event.shiftKey) return false
  return event.code === `Key${letter}` || event.key === letter || event.key === letter.toLowerCase()
}

export function frameShortcut(event: KeyInput, historyDialogOpen: boolean): FrameShortcut | null {
  if (event.key === 'Escape' && historyDialogOpen) return 'closeHistory'
  if (isCtrlAlt(event, 'L')) return 'toggleToolSidebar'
  if (isCtrlAlt(event, 'P')) return 'togglePreview'
  if (event.ctrlKey && !event.altKey && !event.metaKey && (event.key === 'Tab' || event.code === 'Tab')) {
    return event.shiftKey ? 'previousSession' : 'nextSession'
  }
  return null
}
