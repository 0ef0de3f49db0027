// Store `composer`: the files waiting in the composer to go with the next message (the draft text stays in
// the chat store, which sends both). Each file has an object URL for its preview until it is sent or
// removed.
//
// Used by other code:
//   useComposerStore(): pendingComposerFiles; addPendingComposerFiles(files), setPendingIncludeInSend(id,
//     flag), removePendingComposerFile(id), clearPendingComposerFiles(), releasePendingFiles(ids)
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { generateRequestId } from '../lib/gateway/requestId'
import { uiText } from '../lib/uiText'
import { useChatStore } from './chat'

export interface PendingComposerFile {
  id: string
  file: File
  objectUrl: string
  includeInSend: boolean
}

export const MAX_COMPOSER_FILE_BYTES = 52_428_800

export const useComposerStore = defineStore('composer', () => {
  const pendingComposerFiles = ref<PendingComposerFile[]>([])

  /** Empty files are skipped; a file over the limit is named in the chat's error line. */
  function addPendingComposerFiles(files: Iterable<File | null | undefined>): void {
    const added: PendingComposerFile[] = []
    for (const file of files) {
      if (!file || file.size === 0) continue
      if (file.size > MAX_COMPOSER_FILE_BYTES) {
        useChatStore().showError(uiText('shell.fileTooLarge', { name: file.name }))
        continue
      }
      added.push({ id: generateRequestId(), file, objectUrl: URL.createObjectURL(file), includeInSend: true })
    }
    if (added.length > 0) pendingComposerFiles.value = [...pendingComposerFiles.value, ...added]
  }

  function setPendingIncludeInSend(id: string, includeInSend: boolean): void {
    const entry = pendingComposerFiles.value.find((candidate) => candidate.id === id)
    if (entry) entry.includeInSend = includeInSend
  }

  function releasePendingFiles(ids: ReadonlySet<string>): void {
    for (const entry of pendingComposerFiles.value) if (ids.has(entry.id)) URL.revokeObjectURL(entry.objectUrl)
    pendingComposerFiles.value = pendingComposerFiles.value.filter((entry) => !ids.has(entry.id))
  }

  function removePendingComposerFile(id: string): void {
    releasePendingFiles(new Set([id]))
  }

  function clearPendingComposerFiles(): void {
    releasePendingFiles(new Set(pendingComposerFiles.value.map((entry) => entry.id)))
  }

  return {
    pendingComposerFiles,
    addPendingComposerFiles,
    setPendingIncludeInSend,
    removePendingComposerFile,
    clearPendingComposerFiles,
    releasePendingFiles,
  }
})
