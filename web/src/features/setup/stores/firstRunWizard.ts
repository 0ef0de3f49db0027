// Store `firstRunWizard`: which screen the first-run wizard shows and whether it shows at all, decided by
// the set-up check; the model screen's "API key" and "later" cards.
//
// Used by other code:
//   useFirstRunWizardStore(): screen, visible, checking, statusError, modelError, facts, channelsPassed;
//     runSetupCheck(), passChannels(), chooseApiKey(), deferModel(confirm), hide(), signInHost
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { readModelConfig } from '@/features/models'
import type { SignInHost } from '@/features/signin'
import { isDesktop } from '@/lib/bridge'
import { nativeErrorText } from '@/lib/desktop/errors'
import {
  hasPrimaryModel,
  isFirstRunModelComplete,
  markFirstRunModelComplete,
  modelSetupDeferred,
  refreshModelSetupDeferred,
  restartGatewayAndDisconnect,
  setModelSetupDeferred,
} from '@/lib/firstRunState'
import { isRecord } from '@/lib/isRecord'
import { FIRST_RUN_STATUS_CHANGED_EVENT, sendUiEvent } from '@/lib/uiEvents'
import { uiText } from '@/lib/uiText'
import { scheduleGatewayConnect, useGatewayStore } from '@/stores/gateway'
import { useLocalSettingsStore } from '@/stores/localSettings'
import { readSetupStatus } from '../native'

export type WizardScreen = 'env' | 'channels' | 'model'

export interface SetupFacts {
  openclawDirExists: boolean
  openclawConfigState: string
  openclawConfigError: string | null
  cliOk: boolean
  cliPath: string | null
  cliError: string | null
}

function unknownFacts(): SetupFacts {
  return {
    openclawDirExists: false,
    openclawConfigState: 'missing',
    openclawConfigError: null,
    cliOk: false,
    cliPath: null,
    cliError: null,
  }
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

function factsOf(status: Record<string, unknown>): SetupFacts {
  const cli = isRecord(status.openclawCli) ? status.openclawCli : {}
  return {
    openclawDirExists: status.openclawDirExists === true,
    openclawConfigState: typeof status.openclawConfigState === 'string' ? status.openclawConfigState : 'missing',
    openclawConfigError: textOrNull(status.openclawConfigError),
    cliOk: cli.ok === true,
    cliPath: textOrNull(cli.path),
    cliError: textOrNull(cli.error),
  }
}

/**
 * Whether the model step is finished. A stored "finished" mark alone is not enough: only a chosen deferral
 * or a configured primary model counts, so a provider written without a primary never hides the wizard.
 * When the configuration cannot be read, the stored mark decides.
 */
async function modelStepState(): Promise<'deferred' | 'configured' | 'unfinished'> {
  refreshModelSetupDeferred()
  const marked = isFirstRunModelComplete()
  const byMark = marked ? (modelSetupDeferred.value ? 'deferred' : 'configured') : 'unfinished'
  try {
    const answer: unknown = await readModelConfig()
    if (hasPrimaryModel(answer)) return 'configured'
    if (isRecord(answer) && answer.ok === true) return byMark === 'deferred' ? 'deferred' : 'unfinished'
  } catch {
    // Unreadable: the stored mark decides.
  }
  return byMark
}

export const useFirstRunWizardStore = defineStore('firstRunWizard', () => {
  const gateway = useGatewayStore()
  const localSettings = useLocalSettingsStore()

  const screen = ref<WizardScreen>('env')
  const visible = ref(false)
  const checking = ref(true)
  const statusError = ref<string | null>(null)
  const modelError = ref<string | null>(null)
  const facts = ref<SetupFacts>(unknownFacts())
  const channelsPassed = ref(false)
  // Set once a check found the gateway installed without a model: the gateway then runs without one and
  // may not pick up a later provider or model write, so it restarts before the wizard steps aside.
  let restartBeforeHide = false

  function hide(): void {
    visible.value = false
  }

  async function finishModelStep(state: 'deferred' | 'configured'): Promise<void> {
    if (state === 'configured') {
      markFirstRunModelComplete()
      setModelSetupDeferred(false)
      if (restartBeforeHide) {
        restartBeforeHide = false
        await restartGatewayAndDisconnect(gateway)
      }
    }
    hide()
    scheduleGatewayConnect(gateway)
  }

  function fallbackScreen(): WizardScreen {
    const known = facts.value
    const installed = known.openclawDirExists || known.openclawConfigState !== 'missing' || known.cliOk
    if (!installed) return 'env'
    return channelsPassed.value ? 'model' : 'channels'
  }

  async function runSetupCheck(): Promise<void> {
    if (!isDesktop()) {
      screen.value = 'env'
      checking.value = false
      statusError.value = uiText('wizard.statusUnavailable')
      visible.value = true
      sendUiEvent(FIRST_RUN_STATUS_CHANGED_EVENT)
      return
    }
    checking.value = true
    statusError.value = null
    modelError.value = null
    try {
      const answer: unknown = await readSetupStatus()
      const status = isRecord(answer) ? answer : {}
      // The gateway must reload the allowed origins this call just extended, or it refuses the page.
      if (status.controlUiAllowedOriginsMerged === true) await restartGatewayAndDisconnect(gateway)
      facts.value = factsOf(status)
      // Without the tool the gateway cannot start, whatever the home folder holds: offer the install.
      if (!facts.value.openclawDirExists || !facts.value.cliOk) {
        screen.value = 'env'
        visible.value = true
        return
      }
      scheduleGatewayConnect(gateway)
      const state = await modelStepState()
      if (state !== 'unfinished') {
        await finishModelStep(state)
        return
      }
      restartBeforeHide = true
      screen.value = channelsPassed.value ? 'model' : 'channels'
      visible.value = true
    } catch (thrown) {
      statusError.value = nativeErrorText(thrown)
      screen.value = fallbackScreen()
      visible.value = true
    } finally {
      checking.value = false
      sendUiEvent(FIRST_RUN_STATUS_CHANGED_EVENT)
    }
  }

  function passChannels(): void {
    channelsPassed.value = true
    screen.value = 'model'
  }

  /** Card "1": the provider settings; closing the dialog runs the check again. */
  function chooseApiKey(): void {
    // The dialog restarts the gateway itself when it closes after a write.
    restartBeforeHide = false
    localSettings.open('providers')
    hide()
  }

  /** Card "2": configure the model later, after the user confirmed. */
  function deferModel(confirm: (text: string) => boolean): void {
    if (!confirm(uiText('wizard.skipModelConfirm'))) return
    setModelSetupDeferred(true)
    markFirstRunModelComplete()
    hide()
    scheduleGatewayConnect(gateway)
  }

  /** The model screen's sign-in reports its errors here and runs the check again once it succeeded. */
  const signInHost: SignInHost = {
    report: (error) => {
      modelError.value = error
    },
    recheck: () => runSetupCheck(),
  }

  return {
    screen,
    visible,
    checking,
    statusError,
    modelError,
    facts,
    channelsPassed,
    runSetupCheck,
    passChannels,
    chooseApiKey,
    deferModel,
    hide,
    signInHost,
  }
})
