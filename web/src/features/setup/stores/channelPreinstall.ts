// Store `channelPreinstall`: the wizard's second screen, which installs the chosen channel plugins one
// after the other before the user links any channel.
//
// Used by other code:
//   CHANNEL_CHOICES; useChannelPreinstallStore(): selected, statuses, busy, allSettled, toggle(id),
//     installSelected()
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { getTolvaneDesktopApi } from '../../../lib/desktop/api'
import { isRecord } from '../../../lib/isRecord'
import { useFirstRunWizardStore } from './firstRunWizard'

export type ChannelChoiceId = 'whatsapp' | 'wechat' | 'wecom'
export type ChannelInstallStatus = 'queued' | 'installing' | 'done' | 'failed'

export interface ChannelChoice {
  id: ChannelChoiceId
  icon: string
  packageSpec: string
  nameKey: string
  descKey: string
}

export const CHANNEL_CHOICES: readonly ChannelChoice[] = [
  { id: 'whatsapp', icon: '💬', packageSpec: '@openclaw/whatsapp', nameKey: 'channel.whatsapp.name', descKey: 'channel.whatsapp.desc' },
  { id: 'wechat', icon: '🟢', packageSpec: '@tencent-weixin/openclaw-weixin', nameKey: 'channel.wechat.name', descKey: 'channel.wechat.desc' },
  { id: 'wecom', icon: '💼', packageSpec: '@wecom/wecom-openclaw-plugin', nameKey: 'channel.wecom.name', descKey: 'channel.wecom.desc' },
]

export const useChannelPreinstallStore = defineStore('channelPreinstall', () => {
  const selected = ref<ChannelChoiceId[]>(['whatsapp', 'wechat'])
  const statuses = ref<Partial<Record<ChannelChoiceId, ChannelInstallStatus>>>({})
  const busy = ref(false)

  /** Every selected channel has an outcome, and at least one is selected. */
  const allSettled = computed(
    () =>
      selected.value.length > 0 &&
      selected.value.every((id) => statuses.value[id] === 'done' || statuses.value[id] === 'failed'),
  )

  function toggle(id: ChannelChoiceId): void {
    if (busy.value) return
    if (selected.value.includes(id)) {
      selected.value = selected.value.filter((entry) => entry !== id)
      const { [id]: _dropped, ...rest } = statuses.value
      statuses.value = rest
      return
    }
    selected.value = CHANNEL_CHOICES.map((choice) => choice.id).filter(
      (entry) => entry === id || selected.value.includes(entry),
    )
  }

  async function installSelected(): Promise<void> {
    const api = getTolvaneDesktopApi()
    // A plugin installed by an earlier run is not fetched again.
    const chosen = CHANNEL_CHOICES.filter(
      (choice) => selected.value.includes(choice.id) && statuses.value[choice.id] !== 'done',
    )
    if (typeof api?.openclawPluginsInstall !== 'function' || chosen.length === 0) {
      useFirstRunWizardStore().passChannels()
      return
    }
    if (busy.value) return
    busy.value = true
    try {
      statuses.value = { ...statuses.value, ...Object.fromEntries(chosen.map((choice) => [choice.id, 'queued'])) }
      // One at a time: parallel installs race on the gateway's plugin folder and configuration.
      for (const choice of chosen) {
        statuses.value = { ...statuses.value, [choice.id]: 'installing' }
        let outcome: ChannelInstallStatus = 'failed'
        try {
          const answer: unknown = await api.openclawPluginsInstall({
            packageSpec: choice.packageSpec,
            clawhubToken: null,
            clawhubRegistry: null,
          })
          if (isRecord(answer) && answer.ok === true) outcome = 'done'
        } catch {
          // Stays failed; the other channels go on.
        }
        statuses.value = { ...statuses.value, [choice.id]: outcome }
      }
    } finally {
      busy.value = false
    }
  }

  return { selected, statuses, busy, allSettled, toggle, installSelected }
})
