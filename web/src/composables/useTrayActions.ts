// The tray menu's actions, which the native side sends as `tolvane-tray-action` events.
import { onBeforeUnmount, onMounted } from 'vue'
import { startNewChat } from '../connected'
import { listen, type UnlistenFn } from '../lib/bridge'
import { CHECK_APP_UPDATE_EVENT, sendUiEvent } from '../lib/uiEvents'
import { useLocalSettingsStore } from '../stores/localSettings'

export const TRAY_ACTION_EVENT = 'tolvane-tray-action'

export function useTrayActions(enabled: boolean): void {
  const localSettings = useLocalSettingsStore()
  let stop: UnlistenFn | undefined
  let unmounted = false

  function onTrayAction(item: unknown): void {
    if (item === 'new_chat') void startNewChat()
    else if (item === 'open_settings') localSettings.open('gateway')
    else if (item === 'check_update') sendUiEvent(CHECK_APP_UPDATE_EVENT)
  }

  onMounted(async () => {
    if (!enabled) return
    try {
      const unlisten = await listen<unknown>(TRAY_ACTION_EVENT, (event) => onTrayAction(event.payload))
      // The registration may finish after the frame is already gone.
      if (unmounted) unlisten()
      else stop = unlisten
    } catch {
      // Without the listener tray actions are simply not received.
    }
  })
  onBeforeUnmount(() => {
    unmounted = true
    stop?.()
  })
}
