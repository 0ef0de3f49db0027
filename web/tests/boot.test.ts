import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, type App } from 'vue'
import { PERSISTED_KV_KEYS } from '../src/lib/kv'
import { FakeBridge, installBridge, removeBridge } from './support/fakeBridge'

vi.mock('../src/views/HomeView.vue', () => ({
  default: defineComponent({ name: 'HomeView', render: () => h('main', { class: 'home' }, 'home') }),
}))

let app: App | undefined

/** A fresh page: the catalogue is created from what the page finds when its script is evaluated. */
async function loadPage() {
  vi.resetModules()
  const { boot } = await import('../src/boot')
  const { router } = await import('../src/router')
  const { uiText } = await import('../src/lib/uiText')
  return { boot, router, uiText }
}

beforeEach(() => {
  localStorage.clear()
  document.body.innerHTML = '<div id="app"></div>'
  document.documentElement.lang = 'zh-CN'
  window.history.replaceState({}, '', '/')
})

afterEach(() => {
  app?.unmount()
  app = undefined
  removeBridge()
  vi.unstubAllGlobals()
})

describe('boot', () => {
  it('loads the persisted keys, then hands the locale to the native side, then mounts', async () => {
    vi.stubGlobal('navigator', { languages: ['zh-CN'], language: 'zh-CN' })
    localStorage.setItem('tolvane-locale', 'en')
    const steps: string[] = []
    const bridge = installBridge(
      new FakeBridge((key, args) => {
        if (key === 'tolvane_kv_get') steps.push(`read ${String(args.key)}`)
        if (key === 'tolvane_set_app_locale') {
          steps.push(`locale ${String(args.locale)}, mounted: ${document.querySelector('#app')?.hasChildNodes()}`)
        }
        return null
      }),
    )
    const { boot, router, uiText } = await loadPage()

    app = await boot()
    await router.isReady()
    await flushPromises()
    await vi.waitFor(() => expect(steps).toHaveLength(PERSISTED_KV_KEYS.length + 1))
    await new Promise((resolve) => setTimeout(resolve, 50))

    // The device identity is not read: only a connect needs it, and boot does not connect.
    expect(steps).toEqual([...PERSISTED_KV_KEYS.map((key) => `read ${key}`), 'locale en, mounted: false'])
    expect(document.documentElement.lang).toBe('en')
    expect(document.querySelector('#app .home')).not.toBeNull()
    expect(uiText('shell.messagesTitle')).toBe('Messages')
    // The theme store, created by the root component, themes the window too.
    expect(bridge.keys()).toContain('plugin:window|set_theme')
  })

  it('completes in a plain browser without any native call', async () => {
    vi.stubGlobal('navigator', { languages: ['en-GB'], language: 'en-GB' })
    const { boot, router } = await loadPage()

    app = await boot()
    await router.isReady()
    await flushPromises()

    expect(document.documentElement.lang).toBe('en')
    expect(document.querySelector('#app .home')).not.toBeNull()
  })
})

describe('routes', () => {
  it('sends /about home at once and shows the frame', async () => {
    window.history.replaceState({}, '', '/about')
    const { boot, router } = await loadPage()

    app = await boot()
    await router.isReady()
    await flushPromises()

    expect(router.currentRoute.value.fullPath).toBe('/')
    expect(document.querySelector('#app .home')).not.toBeNull()
  })

  it('shows nothing for a path it does not know', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    window.history.replaceState({}, '', '/index.html')
    const { boot, router } = await loadPage()

    app = await boot()
    await router.isReady()
    await flushPromises()

    expect(document.querySelector('#app')?.textContent).toBe('')
    expect(warn).toHaveBeenCalled()
  })
})
