// Store `preview`: what the preview pane shows and the loading of it. A local file is read by the
// native side (Office documents come back converted to PDF); in a browser only addresses the page can
// fetch are previewed.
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
import { getTolvaneDesktopApi, isTolvaneElectron, type NativeResult } from '../lib/desktop/api'
import { nativeErrorText, nativeResultErrorText } from '../lib/desktop/errors'
import { findEmbeddedDataImage, type EmbeddedDataImage } from '../lib/chat/embeddedImage'
import { blobTypeOf, decodeBase64, utf8Text } from '../lib/previewBytes'
import {
  isSafePreviewUrl,
  previewKindOf,
  previewKindOfBlob,
  previewLabelOf,
  type PreviewKind,
} from '../lib/previewUrl'
import { textOf } from '../lib/errors'
import { uiText } from '../lib/uiText'
import { isRecord } from '../lib/isRecord'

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

const TEXT_KINDS: ReadonlySet<PreviewKind> = new Set(['markdown', 'text', 'code', 'html'])

export function isLibreOfficeError(text: string | null | undefined): boolean {
  return /LibreOffice|LIBREOFFICE_PATH|soffice/i.test(text ?? '')
}

class LocalPreviewFailure extends Error {}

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

  const isOpen = computed(
    () => target.value !== null || localLoading.value || localError.value !== null || chatMessagePreview.value !== null,
  )

  let objectUrl: string | null = null
  // Each new preview outdates the loads of earlier ones; their answers are dropped.
  let generation = 0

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

  function clear(): void {
    generation += 1
    releaseObjectUrl()
    resetText()
    clearPending()
    target.value = null
    localLoading.value = false
    localError.value = null
    chatMessagePreview.value = null
    savableEmbeddedImage.value = null
  }

  function objectUrlOf(bytes: Uint8Array<ArrayBuffer>, mimeType: string): string {
    releaseObjectUrl()
    objectUrl = URL.createObjectURL(new Blob([bytes], { type: mimeType }))
    return objectUrl
  }

  async function readLocal(url: string): Promise<Record<string, unknown>> {
    const api = getTolvaneDesktopApi()
    if (typeof api?.openLocalPreview !== 'function') throw new LocalPreviewFailure(uiText('preview.desktopApiUnavailable'))
    let answer: NativeResult
    try {
      answer = await api.openLocalPreview(url)
    } catch (thrown) {
      throw new LocalPreviewFailure(nativeErrorText(thrown))
    }
    if (!isRecord(answer) || answer.ok !== true) {
      throw new LocalPreviewFailure(nativeResultErrorText(answer) || uiText('preview.localPreviewFailed'))
    }
    return answer
  }

  async function openLocal(url: string, label: string, run: number): Promise<void> {
    releaseObjectUrl()
    resetText()
    target.value = null
    pendingLocalFileUrl.value = url
    pendingLocalLabel.value = label
    localLoading.value = true
    localError.value = null
    try {
      const answer = await readLocal(url)
      if (run !== generation) return
      const bytes = decodeBase64(typeof answer.base64 === 'string' ? answer.base64 : '')
      if (bytes === null) throw new LocalPreviewFailure(uiText('preview.localPreviewFailed'))
      const displayKind = answer.displayKind
      if (displayKind === 'markdown' || displayKind === 'text' || displayKind === 'html') {
        previewTextBody.value = utf8Text(bytes)
        const byName = previewKindOf(url)
        const kind: PreviewKind =
          displayKind === 'markdown'
            ? 'markdown'
            : displayKind === 'html' || byName === 'html'
              ? 'html'
              : byName === 'code'
                ? 'code'
                : 'text'
        target.value = { url, label, kind }
      } else {
        const kind = displayKind === 'pdf' ? 'pdf' : 'image'
        target.value = { url: objectUrlOf(bytes, blobTypeOf(kind, answer.mimeType)), label, kind }
      }
      clearPending()
    } catch (failure) {
      if (run !== generation) return
      releaseObjectUrl()
      resetText()
      target.value = null
      localError.value = textOf(failure)
    } finally {
      if (run === generation) localLoading.value = false
    }
  }

  async function loadText(url: string, run: number): Promise<void> {
    previewTextLoading.value = true
    try {
      const response = await fetch(url, { credentials: 'omit' })
      if (!response.ok) {
        if (run === generation) previewTextError.value = uiText('preview.textLoadHttpFailed', { status: response.status })
        return
      }
      const body = await response.text()
      if (run === generation) previewTextBody.value = body
    } catch (thrown) {
      const msg = textOf(thrown)
      if (run === generation) previewTextError.value = uiText('preview.textLoadCrossOrigin', { msg })
    } finally {
      if (run === generation) previewTextLoading.value = false
    }
  }

  async function openUrl(rawUrl: string, label?: string | null): Promise<void> {
    const url = rawUrl.trim()
    if (!isSafePreviewUrl(url)) return
    const name = previewLabelOf(url, label)
    generation += 1
    const run = generation
    chatMessagePreview.value = null
    savableEmbeddedImage.value = null
    if (isTolvaneElectron() && /^file:/i.test(url)) {
      await openLocal(url, name, run)
      return
    }
    releaseObjectUrl()
    resetText()
    clearPending()
    localError.value = null
    localLoading.value = false
    const kind = /^blob:/i.test(url) ? previewKindOfBlob(url, name) : previewKindOf(url)
    target.value = { url, label: name, kind }
    if (TEXT_KINDS.has(kind)) await loadText(url, run)
  }

  function tryOpenEmbeddedDataImageFromText(text: string): boolean {
    const image = findEmbeddedDataImage(text)
    const bytes = image ? decodeBase64(image.base64Payload) : null
    if (!image || !bytes) return false
    generation += 1
    resetText()
    chatMessagePreview.value = null
    clearPending()
    localError.value = null
    localLoading.value = false
    target.value = { url: objectUrlOf(bytes, image.mimeType), label: uiText('preview.embeddedImageLabel'), kind: 'image' }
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
    const image = savableEmbeddedImage.value
    if (!image) return { ok: false, error: uiText('preview.noEmbeddedImageToSave') }
    const api = getTolvaneDesktopApi()
    if (api) {
      if (typeof api.saveBase64FileAs !== 'function') return { ok: false, error: uiText('preview.saveAsFailed') }
      try {
        const answer = await api.saveBase64FileAs(image.base64Payload, image.defaultFileName)
        if (isRecord(answer) && answer.ok === true) return { ok: true, saved: Boolean(answer.saved) }
        return { ok: false, error: nativeResultErrorText(answer) || uiText('preview.saveAsFailed') }
      } catch (thrown) {
        return { ok: false, error: nativeErrorText(thrown) }
      }
    }
    const link = document.createElement('a')
    link.href = `data:${image.mimeType};base64,${image.base64Payload}`
    link.download = image.defaultFileName
    link.rel = 'noopener'
    document.body.appendChild(link)
    link.click()
    link.remove()
    return { ok: true, saved: true }
  }

  function showChatMessageFullText(line: { role: string; text: string; listText: string }): void {
    const { role, text, listText } = line
    if ((role !== 'user' && role !== 'assistant') || text.trim() === '' || listText === text) {
      chatMessagePreview.value = null
      return
    }
    clear()
    chatMessagePreview.value = {
      title: uiText(role === 'assistant' ? 'preview.chatFullAssistant' : 'preview.chatFullUser'),
      body: text,
      role,
    }
  }

  function clearChatMessagePreview(): void {
    chatMessagePreview.value = null
  }

  async function openPendingLocalInSystemApp(): Promise<void> {
    const url = pendingLocalFileUrl.value
    const api = getTolvaneDesktopApi()
    if (!url || typeof api?.openFileUrlInSystem !== 'function') return
    try {
      const answer = await api.openFileUrlInSystem(url)
      if (!isRecord(answer) || answer.ok !== true) {
        localError.value = nativeResultErrorText(answer) || uiText('preview.openSystemFailed')
      }
    } catch (thrown) {
      localError.value = nativeErrorText(thrown)
    }
  }

  async function openLibreOfficeDownloadPage(): Promise<void> {
    await getTolvaneDesktopApi()
      ?.openLibreOfficeDownloadPage?.()
      .catch(() => null)
  }

  async function showLibreOfficeInstallDialog(): Promise<void> {
    await getTolvaneDesktopApi()
      ?.showLibreOfficeInstallDialog?.()
      .catch(() => null)
  }

  async function retryPendingLocalPreview(): Promise<void> {
    const url = pendingLocalFileUrl.value
    const label = pendingLocalLabel.value
    const api = getTolvaneDesktopApi()
    if (!url || typeof api?.getLibreOfficeStatus !== 'function') return
    let available: boolean
    try {
      const status = await api.getLibreOfficeStatus()
      available = isRecord(status) && status.available !== false
    } catch (thrown) {
      localError.value = nativeErrorText(thrown)
      return
    }
    if (!available) {
      localError.value = uiText('preview.libreOfficeStillMissing')
      return
    }
    await openUrl(url, label)
  }

  /** The native open dialog; the chosen file is previewed, a cancelled dialog changes nothing. */
  async function pickLocalFile(): Promise<void> {
    const api = getTolvaneDesktopApi()
    if (typeof api?.pickLocalFile !== 'function') return
    let chosen: unknown
    try {
      chosen = await api.pickLocalFile()
    } catch (thrown) {
      localError.value = nativeErrorText(thrown)
      return
    }
    if (typeof chosen === 'string' && chosen.trim() !== '') await openUrl(chosen)
  }

  return {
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
    isOpen,
    openUrl,
    clear,
    tryOpenEmbeddedDataImageFromText,
    forgetEmbeddedChatImageIfAny,
    saveEmbeddedImageAs,
    showChatMessageFullText,
    clearChatMessagePreview,
    openPendingLocalInSystemApp,
    openLibreOfficeDownloadPage,
    showLibreOfficeInstallDialog,
    retryPendingLocalPreview,
    pickLocalFile,
  }
})

export type PreviewStore = ReturnType<typeof usePreviewStore>
