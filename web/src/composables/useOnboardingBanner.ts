// Whether the frame reminds the user of an unfinished set-up: evaluated at start, when the settings dialog
// closes, when the deferred-model flag changes and when the first-run wizard reports a finished check.
import { onBeforeUnmount, onMounted, ref, watch } from 'vue'
import {
  isFirstRunModelComplete,
  isModelReminderDue,
  markFirstRunModelComplete,
  modelSetupDeferred,
  refreshModelSetupDeferred,
  snoozeModelReminder,
} from '../lib/firstRunState'
import { evaluateOnboardingBanner, startupNative } from '../lib/frameStartup'
import { FIRST_RUN_RECHECK_EVENT, FIRST_RUN_STATUS_CHANGED_EVENT, sendUiEvent } from '../lib/uiEvents'
import { useLocalSettingsStore } from '../stores/localSettings'

export function useOnboardingBanner(enabled: boolean) {
  const visible = ref(false)
  const localSettings = useLocalSettingsStore()

  async function refresh(): Promise<void> {
    visible.value = await evaluateOnboardingBanner({
      native: startupNative(),
      modelSetupDeferred: modelSetupDeferred.value,
      isModelReminderDue: () => isModelReminderDue(),
      isModelSetupComplete: isFirstRunModelComplete,
      markModelSetupComplete: markFirstRunModelComplete,
    })
  }

  function onStatusChanged(): void {
    void refresh()
  }

  function resume(): void {
    visible.value = false
    sendUiEvent(FIRST_RUN_RECHECK_EVENT)
  }

  function remindLater(): void {
    visible.value = false
    snoozeModelReminder()
  }

  watch(
    () => localSettings.visible,
    (shown, wasShown) => {
      if (wasShown && !shown) void refresh()
    },
  )
  watch(modelSetupDeferred, () => void refresh())

  onMounted(() => {
    if (!enabled) return
    refreshModelSetupDeferred()
    void refresh()
    window.addEventListener(FIRST_RUN_STATUS_CHANGED_EVENT, onStatusChanged)
  })
  onBeforeUnmount(() => window.removeEventListener(FIRST_RUN_STATUS_CHANGED_EVENT, onStatusChanged))

  return { visible, resume, remindLater }
}
