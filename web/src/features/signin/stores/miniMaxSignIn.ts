// Store `miniMaxSignIn`: the MiniMax user-code sign-in started from the wizard's model screen.
//
// Used by other code:
//   useMiniMaxSignInStore(): state, providerId, error, progressLog, userCode, verificationUri;
//     start(providerId, host), retry(), copyCode(), openLoginPage()
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useModelPickerStore } from '@/features/models'
import { isDesktop, listen, type UnlistenFn } from '@/lib/bridge'
import { openExternalLink } from '@/lib/desktop/link'
import { textOf } from '@/lib/errors'
import { syncFirstRunModelFromConfig } from '@/lib/firstRunState'
import { isRecord } from '@/lib/isRecord'
import { uiText } from '@/lib/uiText'
import { runMiniMaxSignIn } from '../native'

export type SignInState = 'idle' | 'waiting' | 'success' | 'failed'

export const OAUTH_PROGRESS_EVENT = 'tolvane-oauth-progress'
/** How long the success message stays before the wizard checks again and steps aside. */
export const SIGN_IN_HIDE_DELAY_MS = 1_200

/**
 * What the screen that starts a sign-in does with its outcome: shows or clears an error of its own, and
 * checks the set-up again once a sign-in succeeded. The starter hands it in, so this area knows no caller.
 */
export interface SignInHost {
  report(error: string | null): void
  recheck(): Promise<unknown>
}

const REGIONS: Readonly<Record<string, string>> = { 'minimax-portal': 'global', 'minimax-portal-cn': 'cn' }

export const useMiniMaxSignInStore = defineStore('miniMaxSignIn', () => {
  const state = ref<SignInState>('idle')
  const providerId = ref<string | null>(null)
  const error = ref<string | null>(null)
  const progressLog = ref('')
  const userCode = ref('')
  const verificationUri = ref('')
  let host: SignInHost | null = null

  function clearValues(): void {
    error.value = null
    progressLog.value = ''
    userCode.value = ''
    verificationUri.value = ''
  }

  async function subscribe(): Promise<UnlistenFn | null> {
    if (!isDesktop()) return null
    try {
      return await listen(OAUTH_PROGRESS_EVENT, ({ payload }) => {
        if (!isRecord(payload)) return
        if (typeof payload.step === 'string' && payload.step !== '') progressLog.value += `[${payload.step}]\n`
        if (typeof payload.userCode === 'string' && payload.userCode.trim() !== '') userCode.value = payload.userCode
        if (typeof payload.verificationUri === 'string' && payload.verificationUri.trim() !== '') {
          verificationUri.value = payload.verificationUri
        }
      })
    } catch {
      return null
    }
  }

  async function succeed(starter: SignInHost): Promise<void> {
    state.value = 'success'
    const picker = useModelPickerStore()
    await picker.refresh().catch(() => {})
    picker.flashConfigHint()
    // Finished only if the sign-in left a primary model; the check that follows decides whether to hide.
    await syncFirstRunModelFromConfig()
    setTimeout(() => {
      void starter.recheck().finally(retry)
    }, SIGN_IN_HIDE_DELAY_MS)
  }

  async function start(id: string, starter: SignInHost): Promise<void> {
    if (!isDesktop()) {
      starter.report(uiText('settings.desktopOnly'))
      return
    }
    if (state.value !== 'idle') return
    host = starter
    state.value = 'waiting'
    providerId.value = id
    clearValues()
    starter.report(null)
    const unlisten = await subscribe()
    try {
      const region = REGIONS[id]
      if (region === undefined) throw new Error(`Unsupported OAuth provider: ${id}`)
      const answer: unknown = await runMiniMaxSignIn(region)
      if (isRecord(answer) && answer.ok === true) {
        await succeed(starter)
      } else {
        state.value = 'failed'
        error.value = isRecord(answer) && typeof answer.error === 'string' ? answer.error : ''
      }
    } catch (thrown) {
      state.value = 'failed'
      error.value = textOf(thrown)
    } finally {
      unlisten?.()
    }
  }

  function retry(): void {
    state.value = 'idle'
    providerId.value = null
    clearValues()
  }

  async function copyCode(): Promise<void> {
    try {
      await navigator.clipboard.writeText(userCode.value.trim())
    } catch {
      // The code stays on screen to type by hand.
    }
  }

  async function openLoginPage(): Promise<void> {
    try {
      await openExternalLink(verificationUri.value)
    } catch (thrown) {
      host?.report(textOf(thrown))
    }
  }

  return { state, providerId, error, progressLog, userCode, verificationUri, start, retry, copyCode, openLoginPage }
})
