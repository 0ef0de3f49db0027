// The `gateway` tab: how the application reaches the gateway (address, credentials, start and stop).
import { ref } from 'vue'
import { isDesktop } from '@/lib/bridge'
import { nativeErrorText, nativeResultErrorText } from '@/lib/desktop/errors'
import { isRecord } from '@/lib/isRecord'
import { trimmedText } from '@/lib/text'
import { uiText } from '@/lib/uiText'
import { defaultGatewayUrl, scheduleGatewayConnect, useGatewayStore } from '@/stores/gateway'
import { useLocalSettingsStore } from '@/stores/localSettings'
import { readLocalConfig, writeLocalConfig } from '../native'

export function useGatewayForm() {
  const url = ref(defaultGatewayUrl())
  const token = ref('')
  const password = ref('')
  const autoStartOpenClaw = ref(true)
  const stopManagedGatewayOnQuit = ref(false)
  const openclawExecutable = ref('')
  const error = ref('')
  const saving = ref(false)

  async function load(): Promise<void> {
    error.value = ''
    url.value = defaultGatewayUrl()
    token.value = ''
    password.value = ''
    if (!isDesktop()) return
    try {
      const stored: unknown = await readLocalConfig()
      const record = isRecord(stored) ? stored : {}
      const storedUrl = trimmedText(record.url)
      if (storedUrl !== '') url.value = storedUrl
      if (typeof record.token === 'string') token.value = record.token
      if (typeof record.password === 'string') password.value = record.password
      autoStartOpenClaw.value = record.autoStartOpenClaw !== false
      stopManagedGatewayOnQuit.value = record.stopManagedGatewayOnQuit === true
      openclawExecutable.value = typeof record.openclawExecutable === 'string' ? record.openclawExecutable : ''
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
    }
  }

  async function saveAndReconnect(): Promise<void> {
    if (!isDesktop()) {
      error.value = uiText('settings.desktopOnlySave')
      return
    }
    saving.value = true
    error.value = ''
    try {
      const answer: unknown = await writeLocalConfig({
        url: url.value.trim(),
        token: token.value.trim(),
        password: password.value.trim(),
        autoStartOpenClaw: autoStartOpenClaw.value,
        stopManagedGatewayOnQuit: stopManagedGatewayOnQuit.value,
        openclawExecutable: openclawExecutable.value.trim(),
      })
      if (!isRecord(answer) || answer.ok !== true) {
        error.value = nativeResultErrorText(answer) || nativeErrorText(answer)
        return
      }
      useLocalSettingsStore().close()
      const gateway = useGatewayStore()
      gateway.disconnect()
      scheduleGatewayConnect(gateway)
    } catch (thrown) {
      error.value = nativeErrorText(thrown)
    } finally {
      saving.value = false
    }
  }

  return {
    url, token, password, autoStartOpenClaw, stopManagedGatewayOnQuit, openclawExecutable, error, saving,
    load, saveAndReconnect,
  }
}
