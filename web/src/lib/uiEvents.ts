// Plain events on the page's window that let the frame, the setup screens and the extensions signal
// each other without importing one another.
export const TOGGLE_TOOL_SIDEBAR_EVENT = 'tolvane-toggle-tool-sidebar'
export const OPEN_CHANNEL_DIALOG_EVENT = 'tolvane-open-channel-dialog'
export const CHECK_APP_UPDATE_EVENT = 'tolvane-check-app-update'
/** CustomEvent with detail {updateAvailable: boolean}. */
export const CHECK_APP_UPDATE_RESULT_EVENT = 'tolvane-check-app-update-result'
export const FIRST_RUN_RECHECK_EVENT = 'tolvane-first-run-recheck'
export const FIRST_RUN_STATUS_CHANGED_EVENT = 'tolvane-first-run-status-changed'

export function sendUiEvent(name: string): void {
  window.dispatchEvent(new Event(name))
}
