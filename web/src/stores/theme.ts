// Store `theme`: light or dark for the page and for the window's own frame.
// Created once by the root component; the pre-script of index.html has already darkened the first paint
// when it could, so the store only confirms or corrects that.
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { isDesktop } from '../lib/bridge'
import { setTheme } from '../lib/window'

export type ThemeMode = 'dark' | 'light'

/** Written only when the mode changes; any other stored text counts as no choice. */
export const THEME_STORAGE_KEY = 'tolvane_theme'

/** The system's preference is read once; a later change of it does not follow. */
export function prefersDarkScheme(): boolean {
  try {
    return window.matchMedia?.('(prefers-color-scheme: dark)').matches === true
  } catch {
    return false
  }
}

export function readInitialThemeMode(): ThemeMode {
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY)
    if (stored === 'dark' || stored === 'light') return stored
  } catch {
    // Unreadable storage is the same as no choice.
  }
  return prefersDarkScheme() ? 'dark' : 'light'
}

export function applyThemeAttribute(mode: ThemeMode): void {
  document.documentElement.setAttribute('data-theme', mode)
}

/** Asks the shell to draw the window in the same theme; ignored where that is not possible. */
export async function applyWindowTheme(mode: ThemeMode): Promise<void> {
  if (!isDesktop()) return
  try {
    await setTheme(mode)
  } catch {
    // Only the page's own theme changes then.
  }
}

function storeThemeMode(mode: ThemeMode): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, mode)
  } catch {
    // The choice lasts for this page only.
  }
}

export const useThemeStore = defineStore('theme', () => {
  const mode = ref<ThemeMode>(readInitialThemeMode())

  applyThemeAttribute(mode.value)
  void applyWindowTheme(mode.value)

  watch(
    mode,
    (next) => {
      applyThemeAttribute(next)
      storeThemeMode(next)
      void applyWindowTheme(next)
    },
    { flush: 'sync' },
  )

  function toggle(): void {
    mode.value = mode.value === 'dark' ? 'light' : 'dark'
  }

  function setMode(next: ThemeMode): void {
    mode.value = next
  }

  return { mode, toggle, setMode }
})
