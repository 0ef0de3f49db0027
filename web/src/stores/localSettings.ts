// Store `localSettings`: lets any part of the UI open the local settings dialog on a chosen tab, and
// switch the language. The dialog itself belongs to the tool sidebar.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { UiLocale } from '../i18n/locale'
import { setUiLocale } from '../i18n/switchLocale'

export type LocalSettingsTab = 'gateway' | 'ai' | 'model' | 'providers'

export const useLocalSettingsStore = defineStore('localSettings', () => {
  const visible = ref(false)
  const initialTab = ref<LocalSettingsTab>('gateway')

  function open(tab: LocalSettingsTab = 'gateway'): void {
    initialTab.value = tab
    visible.value = true
  }

  function close(): void {
    visible.value = false
  }

  function switchLocale(locale: UiLocale): void {
    void setUiLocale(locale)
  }

  return { visible, initialTab, open, close, switchLocale }
})
