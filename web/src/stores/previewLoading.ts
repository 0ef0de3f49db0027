// The loading half of the preview store, fetched the first time something is opened: local files read
// by the native side, text fetched by address, the embedded image's save dialog and the LibreOffice
// actions. Its module is loaded together with the later catalogue part, so every text it writes exists.
//   createPreviewLoading(state) -> the store's asynchronous actions over the store's own state
import { isDesktop } from '../lib/bridge'
import { invokeCommand } from '../lib/desktop/commands'
import { nativeErrorText, nativeResultErrorText } from '../lib/desktop/errors'
import { textOf } from '../lib/errors'
import { isRecord } from '../lib/isRecord'
import { blobTypeOf, decodeBase64, utf8Text } from '../lib/previewBytes'
import { isSafePreviewUrl, previewKindOf, previewKindOfBlob, previewLabelOf, type PreviewKind } from '../lib/previewUrl'
import { uiText } from '../lib/uiText'
import type { PreviewState, SaveImageResult } from './previewState'

const TEXT_KINDS: ReadonlySet<PreviewKind> = new Set(['markdown', 'text', 'code', 'html'])

class LocalPreviewFailure extends Error {}

export type PreviewLoading = ReturnType<typeof createPreviewLoading>

export function createPreviewLoading(state: PreviewState) {
  const { target, localLoading, localError, pendingLocalFileUrl, pendingLocalLabel } = state
  const { previewTextBody, previewTextError, previewTextLoading } = state

  async function readLocal(url: string): Promise<Record<string, unknown>> {
    if (!isDesktop()) throw new LocalPreviewFailure(uiText('preview.desktopApiUnavailable'))
    let answer: unknown
    try {
      answer = await invokeCommand('preview_open_local', { fileUrl: url })
    } catch (thrown) {
      throw new LocalPreviewFailure(nativeErrorText(thrown))
    }
    if (!isRecord(answer) || answer.ok !== true) {
      throw new LocalPreviewFailure(nativeResultErrorText(answer) || uiText('preview.localPreviewFailed'))
    }
    return answer
  }

  async function openLocal(url: string, label: string, run: number): Promise<void> {
    state.releaseObjectUrl()
    state.resetText()
    target.value = null
    pendingLocalFileUrl.value = url
    pendingLocalLabel.value = label
    localLoading.value = true
    localError.value = null
    try {
      const answer = await readLocal(url)
      if (!state.isCurrent(run)) return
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
        target.value = { url: state.objectUrlOf(bytes, blobTypeOf(kind, answer.mimeType)), label, kind }
      }
      state.clearPending()
    } catch (failure) {
      if (!state.isCurrent(run)) return
      state.releaseObjectUrl()
      state.resetText()
      target.value = null
      localError.value = textOf(failure)
    } finally {
      if (state.isCurrent(run)) localLoading.value = false
    }
  }

  async function loadText(url: string, run: number): Promise<void> {
    previewTextLoading.value = true
    try {
      const response = await fetch(url, { credentials: 'omit' })
      if (!response.ok) {
        if (state.isCurrent(run)) previewTextError.value = uiText('preview.textLoadHttpFailed', { status: response.status })
        return
      }
      const body = await response.text()
      if (state.isCurrent(run)) previewTextBody.value = body
    } catch (thrown) {
      const msg = textOf(thrown)
      if (state.isCurrent(run)) previewTextError.value = uiText('preview.textLoadCrossOrigin', { msg })
    } finally {
      if (state.isCurrent(run)) previewTextLoading.value = false
    }
  }

  async function openUrl(rawUrl: string, label?: string | null): Promise<void> {
    const url = rawUrl.trim()
    if (!isSafePreviewUrl(url)) return
    const name = previewLabelOf(url, label)
    const run = state.begin()
    state.chatMessagePreview.value = null
    state.savableEmbeddedImage.value = null
    if (isDesktop() && /^file:/i.test(url)) {
      await openLocal(url, name, run)
      return
    }
    state.releaseObjectUrl()
    state.resetText()
    state.clearPending()
    localError.value = null
    localLoading.value = false
    const kind = /^blob:/i.test(url) ? previewKindOfBlob(url, name) : previewKindOf(url)
    target.value = { url, label: name, kind }
    if (TEXT_KINDS.has(kind)) await loadText(url, run)
  }

  async function saveEmbeddedImageAs(): Promise<SaveImageResult> {
    const image = state.savableEmbeddedImage.value
    if (!image) return { ok: false, error: uiText('preview.noEmbeddedImageToSave') }
    if (isDesktop()) {
      try {
        const answer = await invokeCommand('dialog_save_base64_file', {
          base64Data: image.base64Payload,
          defaultFileName: image.defaultFileName,
        })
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

  async function openPendingLocalInSystemApp(): Promise<void> {
    const url = pendingLocalFileUrl.value
    if (!url || !isDesktop()) return
    try {
      const answer = await invokeCommand('shell_open_file_url', { fileUrl: url })
      if (!isRecord(answer) || answer.ok !== true) {
        localError.value = nativeResultErrorText(answer) || uiText('preview.openSystemFailed')
      }
    } catch (thrown) {
      localError.value = nativeErrorText(thrown)
    }
  }

  async function openLibreOfficeDownloadPage(): Promise<void> {
    if (isDesktop()) await invokeCommand('preview_open_libre_office_download_page', {}).catch(() => null)
  }

  async function showLibreOfficeInstallDialog(): Promise<void> {
    if (isDesktop()) await invokeCommand('preview_show_libre_office_install_dialog', {}).catch(() => null)
  }

  async function retryPendingLocalPreview(): Promise<void> {
    const url = pendingLocalFileUrl.value
    const label = pendingLocalLabel.value
    if (!url || !isDesktop()) return
    let available: boolean
    try {
      const status = await invokeCommand('preview_libre_office_status', {})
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
    if (!isDesktop()) return
    let chosen: unknown
    try {
      chosen = await invokeCommand('dialog_open_file', {})
    } catch (thrown) {
      localError.value = nativeErrorText(thrown)
      return
    }
    if (typeof chosen === 'string' && chosen.trim() !== '') await openUrl(chosen)
  }

  return {
    openUrl,
    saveEmbeddedImageAs,
    openPendingLocalInSystemApp,
    openLibreOfficeDownloadPage,
    showLibreOfficeInstallDialog,
    retryPendingLocalPreview,
    pickLocalFile,
  }
}
