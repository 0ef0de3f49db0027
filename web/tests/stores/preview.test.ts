import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { i18n } from '../../src/i18n'
import { connectUiText } from '../../src/lib/uiText'
import { isLibreOfficeError, usePreviewStore } from '../../src/stores/preview'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { fakeObjectUrls } from '../support/objectUrls'

const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='

function base64(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)))
}

function desktop(respond: (key: string, args: Record<string, unknown>) => unknown): FakeBridge {
  return installBridge(new FakeBridge(respond))
}

let objectUrls: Map<string, Blob>

beforeEach(() => {
  setActivePinia(createPinia())
  connectUiText(i18n.global)
  i18n.global.locale.value = 'en'
  objectUrls = fakeObjectUrls()
})

afterEach(() => {
  removeBridge()
  connectUiText(null)
  vi.unstubAllGlobals()
})

describe('openUrl', () => {
  it.each(['javascript:alert(1)', 'data:text/html,<script>alert(1)</script>', '  vbscript:x', 'ftp://x.test/a.md', ''])(
    'ignores %j without touching what is shown',
    async (url) => {
      const preview = usePreviewStore()
      await preview.openUrl('https://x.test/photo.png')
      const before = { ...preview.target! }
      await preview.openUrl(url)
      expect(preview.target).toEqual(before)
    },
  )

  it('fetches a text target without credentials and renders by kind', async () => {
    const fetchMock = vi.fn(async () => new Response('# Notes', { status: 200 }))
    vi.stubGlobal('fetch', fetchMock)
    const preview = usePreviewStore()
    await preview.openUrl('https://x.test/docs/notes.md')
    expect(preview.target).toEqual({ url: 'https://x.test/docs/notes.md', label: 'notes.md', kind: 'markdown' })
    expect(preview.previewTextBody).toBe('# Notes')
    expect(fetchMock).toHaveBeenCalledWith('https://x.test/docs/notes.md', { credentials: 'omit' })
  })

  it('previews a pending composer file by the name it was given', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('- item')))
    const preview = usePreviewStore()
    await preview.openUrl('blob:http://127.0.0.1/7c1d', 'todo.md')
    expect(preview.target?.kind).toBe('markdown')
    expect(preview.previewTextBody).toBe('- item')
  })

  it.each([
    [async () => new Response('gone', { status: 404 }), 'Failed to load text (HTTP 404)'],
    [
      async () => {
        throw new TypeError('Failed to fetch')
      },
      'Failed to fetch If the resource is cross-origin',
    ],
  ])('reports a text fetch failure', async (answer, text) => {
    vi.stubGlobal('fetch', vi.fn(answer))
    const preview = usePreviewStore()
    await preview.openUrl('https://x.test/a.txt')
    expect(preview.previewTextError).toContain(text)
    expect(preview.previewTextLoading).toBe(false)
  })

  it('shows only the newest preview when an older fetch answers late', async () => {
    let release!: (response: Response) => void
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string) =>
        url.endsWith('slow.md') ? new Promise<Response>((resolve) => (release = resolve)) : new Response('fast'),
      ),
    )
    const preview = usePreviewStore()
    const slow = preview.openUrl('https://x.test/slow.md')
    await preview.openUrl('https://x.test/fast.txt')
    release(new Response('slow'))
    await slow
    expect(preview.target?.label).toBe('fast.txt')
    expect(preview.previewTextBody).toBe('fast')
  })
})

describe('local files in the desktop application', () => {
  it.each([
    ['markdown', 'file:///C:/a/readme.md', 'markdown'],
    ['text', 'file:///C:/a/main.py', 'code'],
    ['text', 'file:///C:/a/notes.txt', 'text'],
    ['html', 'file:///C:/a/page.html', 'html'],
    ['text', 'file:///C:/a/page.htm', 'html'],
  ])('answers of kind %s for %s are text previews of kind %s', async (displayKind, url, kind) => {
    desktop(() => ({ ok: true, mimeType: 'text/plain', base64: base64('héllo ✓'), displayKind }))
    const preview = usePreviewStore()
    await preview.openUrl(url)
    expect(preview.target).toEqual({ url, label: url.split('/').pop(), kind })
    expect(preview.previewTextBody).toBe('héllo ✓')
    expect(preview.pendingLocalFileUrl).toBeNull()
    expect(preview.localLoading).toBe(false)
  })

  it('turns a PDF answer into an object address and releases it when the preview changes', async () => {
    const bridge = desktop(() => ({ ok: true, mimeType: 'application/pdf', base64: base64('%PDF-1.7'), displayKind: 'pdf' }))
    const preview = usePreviewStore()
    await preview.openUrl('file:///C:/docs/slides.pptx')
    expect(bridge.calls).toEqual([{ key: 'preview_open_local', args: { fileUrl: 'file:///C:/docs/slides.pptx' } }])
    const shown = preview.target!
    expect(shown.kind).toBe('pdf')
    expect(shown.label).toBe('slides.pptx')
    expect(objectUrls.get(shown.url)?.type).toBe('application/pdf')
    preview.clear()
    expect(objectUrls.size).toBe(0)
    expect(preview.isOpen).toBe(false)
  })

  it.each([
    ['pdf', 'text/html', 'application/pdf'],
    ['pdf', 'image/svg+xml', 'application/pdf'],
    ['pdf', undefined, 'application/pdf'],
    ['image', 'image/png', 'image/png'],
    ['image', ' Image/WebP ', 'image/webp'],
    ['image', 'text/html', 'application/octet-stream'],
    ['image', 'image/png; x=<y>', 'application/octet-stream'],
    ['image', 7, 'application/octet-stream'],
  ])('a %s answer said to be %j becomes an object of type %s', async (displayKind, mimeType, type) => {
    desktop(() => ({ ok: true, mimeType, base64: base64('<script>parent.x()</script>'), displayKind }))
    const preview = usePreviewStore()
    await preview.openUrl('file:///C:/docs/file.bin')
    expect(preview.target?.kind).toBe(displayKind)
    expect(objectUrls.get(preview.target!.url)?.type).toBe(type)
  })

  it.each([
    [{ ok: false, error: '未找到 LibreOffice。请安装 LibreOffice' }, '未找到 LibreOffice。请安装 LibreOffice', true],
    [{ ok: false }, 'Local preview failed', false],
    ['Command preview_open_local is not available in this build', 'Command preview_open_local is not available in this build', false],
  ])('keeps the pending file after a failure (%j)', async (answer, error, libreOffice) => {
    desktop(() => {
      if (typeof answer === 'string') throw answer
      return answer
    })
    const preview = usePreviewStore()
    await preview.openUrl('file:///C:/docs/a.docx', 'Quarterly')
    expect(preview.localError).toBe(error)
    expect(isLibreOfficeError(preview.localError)).toBe(libreOffice)
    expect(preview.target).toBeNull()
    expect(preview.pendingLocalFileUrl).toBe('file:///C:/docs/a.docx')
    expect(preview.pendingLocalLabel).toBe('Quarterly')
    expect(preview.isOpen).toBe(true)
  })

  it('re-checks LibreOffice before retrying, and opens the file with its application', async () => {
    let available = false
    const bridge = desktop((key) => {
      if (key === 'preview_libre_office_status') return { available }
      if (key === 'shell_open_file_url') return { ok: false, error: '路径不存在或不是文件' }
      if (key === 'preview_open_local' && !available) return { ok: false, error: '未找到 LibreOffice' }
      return { ok: true, mimeType: 'application/pdf', base64: base64('%PDF'), displayKind: 'pdf' }
    })
    const preview = usePreviewStore()
    await preview.openUrl('file:///C:/docs/a.xlsx')
    await preview.retryPendingLocalPreview()
    expect(preview.localError).toContain('LibreOffice still not detected')
    await preview.openPendingLocalInSystemApp()
    expect(preview.localError).toBe('路径不存在或不是文件')
    available = true
    await preview.retryPendingLocalPreview()
    expect(preview.target?.kind).toBe('pdf')
    expect(preview.localError).toBeNull()
    expect(bridge.keys().filter((key) => key === 'preview_open_local')).toHaveLength(2)
  })

  it('previews the file the open dialog gives, and nothing for a cancelled dialog', async () => {
    let chosen: string | null = null
    const bridge = desktop((key) => {
      if (key === 'dialog_open_file') return chosen
      return { ok: true, mimeType: 'image/png', base64: PNG_BASE64, displayKind: 'image' }
    })
    const preview = usePreviewStore()
    await preview.pickLocalFile()
    expect(preview.isOpen).toBe(false)
    chosen = 'file:///C:/pics/a.png'
    await preview.pickLocalFile()
    expect(preview.target?.kind).toBe('image')
    expect(bridge.keys()).toEqual(['dialog_open_file', 'dialog_open_file', 'preview_open_local'])
  })

  it('a file address in a browser is not read natively', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('not allowed'))))
    const preview = usePreviewStore()
    await preview.openUrl('file:///C:/a/notes.md')
    expect(preview.previewTextError).toContain('not allowed')
  })
})

describe('embedded images and message text', () => {
  const withPayload = (payload: string) => `look: (data:image/PNG;base64,${payload})`

  it('needs a payload of at least 24 characters', () => {
    const preview = usePreviewStore()
    expect(preview.tryOpenEmbeddedDataImageFromText(withPayload('A'.repeat(20)))).toBe(false)
    expect(preview.isOpen).toBe(false)
    expect(preview.tryOpenEmbeddedDataImageFromText(withPayload('QUFB'.repeat(6)))).toBe(true)
    expect(preview.target?.kind).toBe('image')
    expect(preview.target?.label).toBe('Embedded image (message)')
    expect(preview.savableEmbeddedImage).toEqual({
      mimeType: 'image/png',
      base64Payload: 'QUFB'.repeat(6),
      defaultFileName: 'image.png',
    })
  })

  it('saves the image through the save dialog, or reports why not', async () => {
    const answers: unknown[] = [{ ok: true, saved: false }, { ok: false, errorKey: 'saveBase64TooLarge', error: 'x' }]
    const bridge = desktop(() => {
      const answer = answers.shift()
      if (answer === undefined) throw 'Command dialog_save_base64_file is not available in this build'
      return answer
    })
    const preview = usePreviewStore()
    expect(await preview.saveEmbeddedImageAs()).toEqual({ ok: false, error: 'No embedded image to save' })
    preview.tryOpenEmbeddedDataImageFromText(`data:image/jpeg;base64,${PNG_BASE64}`)
    expect(await preview.saveEmbeddedImageAs()).toEqual({ ok: true, saved: false })
    expect(bridge.calls[0]).toEqual({
      key: 'dialog_save_base64_file',
      args: { base64Data: PNG_BASE64, defaultFileName: 'image.jpg' },
    })
    const refused = await preview.saveEmbeddedImageAs()
    expect(refused.ok).toBe(false)
    expect(refused.error).not.toBe('')
    expect(await preview.saveEmbeddedImageAs()).toEqual({
      ok: false,
      error: 'Command dialog_save_base64_file is not available in this build',
    })
  })

  it('forgets a shown embedded image, but not other previews', async () => {
    const preview = usePreviewStore()
    await preview.openUrl('https://x.test/a.png')
    preview.forgetEmbeddedChatImageIfAny()
    expect(preview.target).not.toBeNull()
    preview.tryOpenEmbeddedDataImageFromText(`data:image/png;base64,${PNG_BASE64}`)
    preview.forgetEmbeddedChatImageIfAny()
    expect(preview.target).toBeNull()
    expect(objectUrls.size).toBe(0)
  })

  it.each([
    [{ role: 'assistant', text: 'long full text', listText: 'long…' }, 'Assistant message (full text)'],
    [{ role: 'user', text: 'long full text', listText: 'long…' }, 'User message (full text)'],
    [{ role: 'user', text: 'same', listText: 'same' }, null],
    [{ role: 'system', text: 'long full text', listText: 'long…' }, null],
    [{ role: 'assistant', text: '   ', listText: '' }, null],
  ])('full text of %j', (line, title) => {
    const preview = usePreviewStore()
    preview.showChatMessageFullText(line)
    expect(preview.chatMessagePreview?.title ?? null).toBe(title)
    if (title) expect(preview.chatMessagePreview?.body).toBe('long full text')
  })
})

describe('a change made while the loading half is still being fetched', () => {
  it.each([
    ['closing the pane', (preview: ReturnType<typeof usePreviewStore>) => preview.clear(), null],
    [
      'an embedded image',
      (preview: ReturnType<typeof usePreviewStore>) => preview.tryOpenEmbeddedDataImageFromText(`data:image/png;base64,${PNG_BASE64}`),
      'image',
    ],
  ])('outdates an address opened before it: %s', async (_, change, kind) => {
    const fetchMock = vi.fn(async () => new Response('late'))
    vi.stubGlobal('fetch', fetchMock)
    const preview = usePreviewStore()
    const opening = preview.openUrl('https://x.test/notes.md')
    change(preview)
    await opening
    expect(preview.target?.kind ?? null).toBe(kind)
    expect(preview.previewTextBody).toBeNull()
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it('keeps the order of addresses opened one after the other', async () => {
    vi.stubGlobal('fetch', vi.fn(async (url: string) => new Response(url.endsWith('b.md') ? 'b' : 'a')))
    const preview = usePreviewStore()
    const first = preview.openUrl('https://x.test/a.md')
    await preview.openUrl('https://x.test/b.md')
    await first
    expect(preview.target?.label).toBe('b.md')
    expect(preview.previewTextBody).toBe('b')
  })
})
