// The preview store's state as its loading half (previewLoading.ts) sees it: a leaf both import, so the
// half, loaded later, never imports the store.
import type { Ref, ShallowRef } from 'vue'
import type { EmbeddedDataImage } from '../lib/chat/embeddedImage'
import type { PreviewKind } from '../lib/previewUrl'

export interface PreviewTarget {
  url: string
  label: string
  kind: PreviewKind
}

export interface ChatMessagePreview {
  title: string
  body: string
  role: 'user' | 'assistant'
}

export interface SaveImageResult {
  ok: boolean
  saved?: boolean
  error?: string
}

/** The store's state and the helpers its loading half shares. */
export interface PreviewState {
  target: Ref<PreviewTarget | null>
  localLoading: Ref<boolean>
  localError: Ref<string | null>
  pendingLocalFileUrl: Ref<string | null>
  pendingLocalLabel: Ref<string | null>
  previewTextBody: Ref<string | null>
  previewTextError: Ref<string | null>
  previewTextLoading: Ref<boolean>
  chatMessagePreview: ShallowRef<ChatMessagePreview | null>
  savableEmbeddedImage: ShallowRef<EmbeddedDataImage | null>
  /** Starts a new preview: the loads of earlier ones are outdated from now on. */
  begin(): number
  isCurrent(run: number): boolean
  releaseObjectUrl(): void
  resetText(): void
  clearPending(): void
  objectUrlOf(bytes: Uint8Array<ArrayBuffer>, mimeType: string): string
}
