// Store `channelPreinstall`: the wizard's second screen, which installs the chosen channel plugins one
// after the other before the user links any channel.
//
// Used by other code:
//   useChannelPreinstallStore(): selected, statuses, busy, allSettled, toggle(id),
//     installSelected()
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { CHANNEL_CHOICES, type ChannelChoiceId } from '@/features/channels'
import { isDesktop } from '@/lib/bridge'
import { isRecord } from '@/lib/isRecord'
import { installPlugin } from '../native'
import { useFirstRunWizardStore } from './firstRunWizard'

export type ChannelInstallStatus = 'queued' | 'installing' | 'done' | 'failed'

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
    // A plugin installed by an earlier run is not fetched again.
    const chosen = CHANNEL_CHOICES.filter(
      (choice) => selected.value.includes(choice.id) && statuses.value[choice.id] !== 'done',
    )
    if (!isDesktop() || chosen.length === 0) {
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
          const answer: unknown = await installPlugin(choice.packageSpec)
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
