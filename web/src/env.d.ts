/// <reference types="vite/client" />

interface Window {
  /** Injected by the desktop shell into the top frame only; its presence marks the desktop app. */
  __TOLVANE__?: import('./lib/bridge').TolvanePageApi
  /** WebKit script-message handlers; present in every frame of the web view, so never trusted for admission. */
  webkit?: {
    messageHandlers?: Record<string, { postMessage(message: unknown): void } | undefined>
  }
}

// One part of a message catalogue (see i18n/catalogueParts.ts), split off when the page is built.
declare module '*.json?part=first' {
  const messages: Record<string, unknown>
  export default messages
}
declare module '*.json?part=later' {
  const messages: Record<string, unknown>
  export default messages
}
