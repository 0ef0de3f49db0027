import { describe, expect, it } from 'vitest'
import { formatFileSize, matchingSlashCommands, pastedFiles, slashQuery } from '../../src/lib/composerInput'

const names = (draft: string) => matchingSlashCommands(draft).map((command) => command.name)

describe('slash commands', () => {
  it.each([
    ['/', ['/new', '/remember', '/forget', '/status', '/usage', '/model']],
    ['/RE', ['/remember']],
    ['/s', ['/status']],
    ['/status', ['/status']],
    ['/model gpt', []],
    ['/x', []],
    ['hello /new', []],
    ['/new\nmore', []],
  ])('%j matches %j', (draft, expected) => {
    expect(names(draft)).toEqual(expected)
  })

  it('has no query without a leading slash or with a line end', () => {
    expect(slashQuery('/mo')).toBe('mo')
    expect(slashQuery('text')).toBeNull()
    expect(slashQuery('/a\r\nb')).toBeNull()
  })
})

interface FakeItem {
  kind: string
  type: string
  getAsFile(): File | null
}

function clipboard(items: FakeItem[], files: File[] = []) {
  return { items: items as unknown as DataTransferItemList, files: files as unknown as FileList }
}

function fileItem(file: File, type = file.type): FakeItem {
  return { kind: 'file', type, getAsFile: () => file }
}

describe('pastedFiles', () => {
  const shot = new File([new Uint8Array(10)], 'image.png', { type: 'image/png', lastModified: 5 })

  it('takes screenshots and untyped files, once each, and skips empty ones', () => {
    const untyped = new File([new Uint8Array(3)], 'blob', { type: '', lastModified: 1 })
    const empty = new File([], 'empty.png', { type: 'image/png' })
    const text = new File([new Uint8Array(3)], 'a.txt', { type: 'text/plain' })
    const found = pastedFiles(
      clipboard([fileItem(shot), fileItem(shot), fileItem(untyped, 'application/x-unknown'), fileItem(empty), fileItem(text)]),
    )
    expect(found).toEqual([shot, untyped])
  })

  it('falls back to the file list, and plain text gives nothing', () => {
    const stringItem = { kind: 'string', type: 'text/plain', getAsFile: () => null }
    expect(pastedFiles(clipboard([stringItem], [shot]))).toEqual([shot])
    expect(pastedFiles(clipboard([stringItem]))).toEqual([])
    expect(pastedFiles(null)).toEqual([])
  })
})

describe('formatFileSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024, '1.0 MB'],
    [52_428_800, '50.0 MB'],
  ])('%d → %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text)
  })
})
