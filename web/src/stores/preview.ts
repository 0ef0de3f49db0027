// Store `preview`: what the preview pane shows. The first screen reads only this state; the loading of
// a preview (files, text, the save dialog, LibreOffice) is in previewLoading.ts, fetched on first use.
// A local file is read by the native side (Office documents come back converted to PDF); in a browser
// only addresses the page can fetch are previewed.
//
// Used by other code:
//   usePreviewStore(): target, localLoading, localError, pendingLocalFileUrl, pendingLocalLabel,
//     previewTextBody, previewTextError, previewTextLoading, chatMessagePreview, savableEmbeddedImage,
//     isOpen; openUrl(url, label?), clear(), tryOpenEmbeddedDataImageFromText(text),
//     forgetEmbeddedChatImageIfAny(), saveEmbeddedImageAs(), showChatMessageFullText(line),
//     clearChatMessagePreview(), openPendingLocalInSystemApp(), openLibreOfficeDownloadPage(),
//     showLibreOfficeInstallDialog(), retryPendingLocalPreview(), pickLocalFile()
//   isLibreOfficeError(text)
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { withLaterTexts } from '../i18n/switchLocale'
import { findEmbeddedDataImage, type EmbeddedDataImage } from '../lib/chat/embeddedImage'
import { textOf } from '../lib/errors'
import { loadOnce } from '../lib/loadOnce'
import { decodeBase64 } from '../lib/previewBytes'
import type { PreviewKind } from '../lib/previewUrl'
import { uiText } from '../lib/uiText'
import type { PreviewLoading } from './previewLoading'
import type { ChatMessagePreview, PreviewState, PreviewTarget, SaveImageResult } from './previewState'

export type { ChatMessagePreview, PreviewTarget, SaveImageResult } from './previewState'

export function isLibreOfficeError(text: string | null | undefined): boolean {
  return /LibreOffice|LIBREOFFICE_PATH|soffice/i.test(text ?? '')
}

export const usePreviewStore = defineStore('preview', () => {
  const target = ref<PreviewTarget | null>(null)
  const localLoading = ref(false)
  const localError = ref<string | null>(null)
  const pendingLocalFileUrl = ref<string | null>(null)
  const pendingLocalLabel = ref<string | null>(null)
  const previewTextBody = ref<string | null>(null)
  const previewTextError = ref<string | null>(null)
  const previewTextLoading = ref(false)
  const chatMessagePreview = shallowRef<ChatMessagePreview | null>(null)
  const savableEmbeddedImage = shallowRef<EmbeddedDataImage | null>(null)
  // What the pane shows, and what the loading half writes.
  const shown = {
    target,
    localLoading,
    localError,
    pendingLocalFileUrl,
    pendingLocalLabel,
    previewTextBody,
    previewTextError,
    previewTextLoading,
    chatMessagePreview,
    savableEmbeddedImage,
  }

  const isOpen = computed(
    () => target.value !== null || localLoading.value || localError.value !== null || chatMessagePreview.value !== null,
  )

  let objectUrl: string | null = null
  // Each new preview outdates the loads of earlier ones; their answers are dropped.
  let generation = 0
  // Counts only the changes made here, without the loading half: an address opened while that half was
  // still being fetched is dropped if one of them came after it, as if it had been opened at once.
  let localChanges = 0

  function begin(): number {
    generation += 1
    return generation
  }

  function changeHere(): void {
    begin()
    localChanges += 1
  }

  function releaseObjectUrl(): void {
    if (objectUrl !== null) URL.revokeObjectURL(objectUrl)
    objectUrl = null
  }

  function resetText(): void {
    previewTextBody.value = null
    previewTextError.value = null
    previewTextLoading.value = false
  }

  function clearPending(): void {
    pendingLocalFileUrl.value = null
    pendingLocalLabel.value = null
  }

  function objectUrlOf(bytes: Uint8Array<ArrayBuffer>, mimeType: string): string {
    releaseObjectUrl()
    objectUrl = URL.createObjectURL(new Blob([bytes], { type: mimeType }))
    return objectUrl
  }

  function clear(): void {
    changeHere()
    releaseObjectUrl()
    resetText()
    clearPending()
    target.value = null
    localLoading.value = false
    localError.value = null
    chatMessagePreview.value = null
    savableEmbeddedImage.value = null
  }

  const state: PreviewState = {
    ...shown,
    begin,
    isCurrent: (run) => run === generation,
    releaseObjectUrl,
    resetText,
    clearPending,
    objectUrlOf,
  }

  // A failed fetch of the module is tried again on the next use.
  const loaded = loadOnce(() =>
    withLaterTexts(() => import('./previewLoading'))().then((module) => module.createPreviewLoading(state)),
  )

  async function openUrl(rawUrl: string, label?: string | null): Promise<void> {
    const changes = localChanges
    let actions: PreviewLoading
    try {
      actions = await loaded()
    } catch (failure) {
      if (changes === localChanges) localError.value = textOf(failure)
      return
    }
    if (changes === localChanges) await actions.openUrl(rawUrl, label)
  }

  /** Sync, for callers that decide by its answer: the image is shown before it returns. */
  function tryOpenEmbeddedDataImageFromText(text: string): boolean {
    const image = findEmbeddedDataImage(text)
    const bytes = image ? decodeBase64(image.base64Payload) : null
    if (!image || !bytes) return false
    changeHere()
    resetText()
    chatMessagePreview.value = null
    clearPending()
    localError.value = null
    localLoading.value = false
    target.value = { url: objectUrlOf(bytes, image.mimeType), label: uiText('shell.embeddedImageLabel'), kind: 'image' }
    savableEmbeddedImage.value = image
    return true
  }

  function forgetEmbeddedChatImageIfAny(): void {
    if (savableEmbeddedImage.value === null) return
    savableEmbeddedImage.value = null
    releaseObjectUrl()
    target.value = null
  }

  async function saveEmbeddedImageAs(): Promise<SaveImageResult> {
    try {
      return await (await loaded()).saveEmbeddedImageAs()
    } catch (failure) {
      return { ok: false, error: textOf(failure) }
    }
  }

  function showChatMessageFullText(line: { role: string; text: string; listText: string }): void {
    const { role, text, listText } = line
    if ((role !== 'user' && role !== 'assistant') || text.trim() === '' || listText === text) {
      chatMessagePreview.value = null
      return
    }
    clear()
    chatMessagePreview.value = {
      title: uiText(role === 'assistant' ? 'shell.chatFullAssistant' : 'shell.chatFullUser'),
      body: text,
      role,
    }
  }

  function clearChatMessagePreview(): void {
    chatMessagePreview.value = null
  }

  // The pane's actions: a module that cannot be fetched shows as the pane's error.
  async function withLoading(use: (actions: PreviewLoading) => Promise<void>): Promise<void> {
    let actions: PreviewLoading
    try {
      actions = await loaded()
    } catch (failure) {
      localError.value = textOf(failure)
      return
    }
    await use(actions)
  }

  return {
    ...shown,
    isOpen,
    openUrl,
    clear,
    tryOpenEmbeddedDataImageFromText,
    forgetEmbeddedChatImageIfAny,
    saveEmbeddedImageAs,
    showChatMessageFullText,
    clearChatMessagePreview,
    openPendingLocalInSystemApp: () => withLoading((actions) => actions.openPendingLocalInSystemApp()),
    openLibreOfficeDownloadPage: () => withLoading((actions) => actions.openLibreOfficeDownloadPage()),
    showLibreOfficeInstallDialog: () => withLoading((actions) => actions.showLibreOfficeInstallDialog()),
    retryPendingLocalPreview: () => withLoading((actions) => actions.retryPendingLocalPreview()),
    pickLocalFile: () => withLoading((actions) => actions.pickLocalFile()),
  }
})

export type PreviewStore = ReturnType<typeof usePreviewStore>
