// What follows every provider or model write made in the settings dialog.
import { syncFirstRunModelFromConfig } from '@/lib/firstRunState'
import { useLocalSettingsStore } from '@/stores/localSettings'
import { useModelPickerStore } from '../stores/modelPicker'

/**
 * Refreshes the session bar's picker, flashes the hint and notes that the running gateway must reload.
 * The first-run model step counts as finished only once a primary model is configured, so it is read back
 * from the configuration rather than marked after any write.
 */
export async function afterModelWrite(): Promise<void> {
  useLocalSettingsStore().noteGatewayReload()
  const picker = useModelPickerStore()
  await picker.refresh()
  picker.flashConfigHint()
  await syncFirstRunModelFromConfig()
}
