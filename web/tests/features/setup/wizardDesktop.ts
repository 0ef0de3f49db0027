// A desktop side for the wizard's tests: the fake shell bridge with a key-value store behind it and
// per-command answers (a value, a function of the arguments, or a throw).
import { flushPromises } from '@vue/test-utils'
import { vi } from 'vitest'
import { i18n } from '../../../src/i18n'
import { preloadPersistedKv } from '../../../src/lib/kv'
import { connectUiText } from '../../../src/lib/uiText'
import { useGatewayStore } from '../../../src/stores/gateway'
import { FakeBridge, installBridge } from '../../support/fakeBridge'
import { freshPinia } from '../../support/frame'

export type Answer = unknown | ((args: Record<string, unknown>) => unknown)

export const INSTALLED = {
  openclawDirExists: true,
  openclawConfigState: 'ok',
  openclawConfigError: null,
  openclawCli: { ok: true, path: '/home/u/.local/bin/openclaw', error: null },
  modelConfigDeferred: true,
  controlUiAllowedOriginsMerged: false,
}

export const NO_MODEL = { ok: true, model: { primary: '', fallbacks: [] } }
export const WITH_MODEL = { ok: true, model: { primary: 'fake/fake-chat', fallbacks: [] } }

export interface WizardDesktop {
  bridge: FakeBridge
  kv: Map<string, string>
  answers: Record<string, Answer>
  gateway: ReturnType<typeof useGatewayStore>
}

/** A fresh store container and desktop side; `kv` is what the native store holds before the page loads. */
export async function wizardDesktop(
  answers: Record<string, Answer>,
  kv: Record<string, string> = {},
): Promise<WizardDesktop> {
  const stored = new Map(Object.entries(kv))
  const table: Record<string, Answer> = { ...answers }
  const bridge = installBridge(
    new FakeBridge((key, args) => {
      if (key === 'tolvane_kv_get') return stored.get(String(args.key)) ?? null
      if (key === 'tolvane_kv_set') {
        stored.set(String(args.key), String(args.value))
        return null
      }
      if (key === 'tolvane_kv_remove') {
        stored.delete(String(args.key))
        return null
      }
      if (!(key in table)) return null
      const answer = table[key]
      return typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer
    }),
  )
  await preloadPersistedKv()
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
  freshPinia()
  const gateway = useGatewayStore()
  gateway.connect = vi.fn()
  gateway.disconnect = vi.fn()
  await flushPromises()
  return { bridge, kv: stored, answers: table, gateway }
}

/** An answer the test settles by hand, to hold a command open. */
export function heldAnswer<T = unknown>() {
  let settle!: (value: T) => void
  let fail!: (error: unknown) => void
  const promise = new Promise<T>((resolve, reject) => {
    settle = resolve
    fail = reject
  })
  return { promise, settle, fail }
}
