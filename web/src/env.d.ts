/// <reference types="vite/client" />

interface Window {
  /** Injected by the desktop shell into the top frame only; its presence marks the desktop app. */
  __TOLVANE__?: import('./lib/bridge').TolvanePageApi
  /** WebKit script-message handlers; present in every frame of the web view, so never trusted for admission. */
  webkit?: {
    messageHandlers?: Record<string, { postMessage(message: unknown): void } | undefined>
  }
}
