// Store `localSettings`: lets any part of the UI open the local settings dialog on a chosen tab, and
// switch the language. The dialog itself belongs to the tool sidebar.
//
// The gateway reads its providers and models when it starts, so a write made in the dialog does not reach a
// running gateway: the dialog notes each write, and closing it restarts the gateway once. Whoever acts on
// the closing (the first-run wizard) awaits `whenSettled()` first, so it never checks a stale gateway.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { UiLocale } from '../i18n/locale'
import { setUiLocale } from '../i18n/switchLocale'
import { restartGatewayAndDisconnect } from '../lib/firstRunState'
import { scheduleGatewayConnect, useGatewayStore } from './gateway'

/** A view of a settings tab listed in features/registry.ts ('gateway', 'ai', 'providers', 'model', ...). */
export type LocalSettingsTab = string

export const useLocalSettingsStore = defineStore('localSettings', () => {
  const visible = ref(false)
  const initialTab = ref<LocalSettingsTab>('gateway')
  const gatewayReloadPending = ref(false)
  let settling: Promise<void> = Promise.resolve()

  function open(tab: LocalSettingsTab = 'gateway'): void {
    initialTab.value = tab
    visible.value = true
  }

  function close(): void {
    if (!visible.value) return
    if (gatewayReloadPending.value) {
      gatewayReloadPending.value = false
      settling = reloadGateway()
    }
    visible.value = false
  }

  /** A provider or model write happened: the running gateway has not seen it. */
  function noteGatewayReload(): void {
    gatewayReloadPending.value = true
  }

  /** Resolves once the restart that the last closing started (if any) is over; never rejects. */
  function whenSettled(): Promise<void> {
    return settling
  }

  function switchLocale(locale: UiLocale): void {
    void setUiLocale(locale)
  }

  return { visible, initialTab, gatewayReloadPending, open, close, noteGatewayReload, whenSettled, switchLocale }
})

async function reloadGateway(): Promise<void> {
  const gateway = useGatewayStore()
  const wasOnline = gateway.status === 'connected' || gateway.status === 'connecting'
  // A gateway that is not running starts with the new files; the restart command starts it either way,
  // and the page connects again only when it was connected before.
  const restarted = await restartGatewayAndDisconnect(gateway)
  if (restarted && wasOnline) scheduleGatewayConnect(gateway)
}
