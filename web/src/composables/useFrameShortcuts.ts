// The frame's window-wide keys: Escape closes the history dialog, Ctrl+Tab steps through the sessions,
// Ctrl+Alt+L toggles the tool sidebar, Ctrl+Alt+P opens a local file in the preview pane or closes it.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'
import { cycleSession } from '../connected'
import { frameShortcut } from '../lib/frameKeys'
import { sendUiEvent, TOGGLE_TOOL_SIDEBAR_EVENT } from '../lib/uiEvents'
import { usePreviewStore } from '../stores/preview'

export function useFrameShortcuts(historyDialogOpen: Ref<boolean>, canPickLocalFile: boolean): void {
  const preview = usePreviewStore()

  function onKeydown(event: KeyboardEvent): void {
    const action = frameShortcut(event, historyDialogOpen.value)
    if (action === null) return
    if (action === 'closeHistory') {
      historyDialogOpen.value = false
      return
    }
    event.preventDefault()
    if (action === 'toggleToolSidebar') sendUiEvent(TOGGLE_TOOL_SIDEBAR_EVENT)
    if (action === 'nextSession') void cycleSession(1)
    if (action === 'previousSession') void cycleSession(-1)
    if (action === 'togglePreview') {
      if (preview.isOpen) preview.clear()
      else if (canPickLocalFile) void preview.pickLocalFile()
    }
  }

  onMounted(() => window.addEventListener('keydown', onKeydown))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKeydown))
}
