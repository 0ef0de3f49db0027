import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { readInitialThemeMode, THEME_STORAGE_KEY, useThemeStore } from '../../src/stores/theme'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'

function systemPrefersDark(dark: boolean | null): void {
  if (dark === null) vi.stubGlobal('matchMedia', undefined)
  else vi.stubGlobal('matchMedia', (query: string) => ({ matches: dark && query === '(prefers-color-scheme: dark)' }))
}

function storeTheme(value: string | null): void {
  if (value === null) localStorage.removeItem(THEME_STORAGE_KEY)
  else localStorage.setItem(THEME_STORAGE_KEY, value)
}

/** The inline script of the entry page, run as the browser runs it before the first paint. */
function runPreScript(): void {
  const html = readFileSync(resolve(__dirname, '../../index.html'), 'utf8')
  const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1] ?? '')
  expect(inline).toHaveLength(1)
  new Function(inline[0] ?? '')()
}

beforeEach(() => {
  localStorage.clear()
  document.documentElement.removeAttribute('data-theme')
  setActivePinia(createPinia())
})

afterEach(() => {
  vi.unstubAllGlobals()
  removeBridge()
})

describe('theme before and after mounting', () => {
  it.each([
    ['stored dark', 'dark', false, 'dark', 'dark'],
    ['stored light on a dark system', 'light', true, null, 'light'],
    ['nothing stored on a dark system', null, true, 'dark', 'dark'],
    ['nothing stored on a light system', null, false, null, 'light'],
    ['an unknown stored value on a dark system', 'blue', true, null, 'dark'],
    ['nothing stored and no media queries', null, null, null, 'light'],
  ] as const)('%s', (_name, stored, dark, beforePaint, afterMount) => {
    storeTheme(stored)
    systemPrefersDark(dark)

    runPreScript()
    expect(document.documentElement.getAttribute('data-theme')).toBe(beforePaint)

    useThemeStore()
    expect(document.documentElement.getAttribute('data-theme')).toBe(afterMount)
    expect(readInitialThemeMode()).toBe(afterMount)
  })
})

describe('useThemeStore', () => {
  it('does not store the mode until it changes', () => {
    systemPrefersDark(true)
    const theme = useThemeStore()
    expect(theme.mode).toBe('dark')
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBeNull()

    theme.toggle()
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('light')
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')

    theme.setMode('dark')
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark')
  })

  it('asks the shell to theme the window at creation and after every change', async () => {
    storeTheme('light')
    const bridge = installBridge(new FakeBridge())
    const theme = useThemeStore()
    theme.toggle()
    await flushPromises()

    expect(bridge.calls).toEqual([
      { key: 'plugin:window|set_theme', args: { theme: 'light' } },
      { key: 'plugin:window|set_theme', args: { theme: 'dark' } },
    ])
  })

  it('keeps the page theme when the shell refuses', async () => {
    installBridge(
      new FakeBridge(() => {
        throw 'Command plugin:window|set_theme not found'
      }),
    )
    const theme = useThemeStore()
    theme.setMode('dark')
    await flushPromises()
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
  })
})
