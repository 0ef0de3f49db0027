import { describe, expect, it } from 'vitest'
import {
  isSafePreviewUrl,
  officeViewerUrl,
  previewKindOf,
  previewKindOfBlob,
  previewLabelOf,
  previewLanguageOf,
} from '../../src/lib/previewUrl'

describe('previewKindOf', () => {
  it.each([
    ['https://x.test/a/photo.JPEG', 'image'],
    ['https://x.test/icon.svg?v=2', 'image'],
    ['file:///C:/docs/report.pdf', 'pdf'],
    ['https://x.test/sheet.xlsx#tab', 'office'],
    ['file:///C:/notes/README.md', 'markdown'],
    ['https://x.test/page.htm', 'html'],
    ['https://x.test/server.log', 'text'],
    ['https://x.test/data.csv', 'text'],
    ['https://x.test/src/main.rs', 'code'],
    ['https://x.test/config.JSON', 'code'],
    ['https://x.test/Dockerfile', 'code'],
    ['https://x.test/.env', 'other'],
    ['https://x.test/archive.zip', 'other'],
    ['https://x.test/', 'other'],
    // Not parseable: the text before "?" or "#" decides.
    ['not a url/notes.md?x=1', 'markdown'],
  ])('%s is %s', (url, kind) => {
    expect(previewKindOf(url)).toBe(kind)
  })

  it('a blob address is judged by the name it was given', () => {
    const blob = 'blob:http://127.0.0.1:5173/4b9e1c2a-0000-4000-8000-000000000000'
    expect(previewKindOfBlob(blob, 'meeting notes.md')).toBe('markdown')
    expect(previewKindOfBlob(blob, 'photo.png')).toBe('image')
    expect(previewKindOfBlob(blob, 'binary')).toBe('other')
  })
})

describe('previewLanguageOf', () => {
  it.each([
    ['https://x.test/Containerfile', 'dockerfile'],
    ['https://x.test/dockerfile', 'dockerfile'],
    ['https://x.test/app.TSX', 'typescript'],
    ['https://x.test/lib.hh', 'cpp'],
    ['https://x.test/build.gradle', 'groovy'],
    ['https://x.test/schema.prisma', 'prisma'],
    ['https://x.test/boot.S', 'x86asm'],
    ['https://x.test/App.vue', 'xml'],
    ['https://x.test/.gitignore', null],
    ['https://x.test/name.', null],
    ['https://x.test/photo.png', null],
  ])('%s → %s', (url, language) => {
    expect(previewLanguageOf(url)).toBe(language)
  })
})

describe('isSafePreviewUrl', () => {
  it.each([
    ['https://example.com/a.pdf', true],
    ['http://127.0.0.1:8080/a.md', true],
    ['file:///C:/Users/me/a.txt', true],
    ['blob:http://127.0.0.1/1234', true],
    ['', false],
    ['javascript:alert(1)', false],
    ['JavaScript:alert(1)', false],
    ['java\tscript:alert(1)', false],
    ['data:text/html;base64,PHNjcmlwdD4=', false],
    ['DATA:image/png;base64,AAAA', false],
    ['vbscript:msgbox', false],
    ['ftp://example.com/a.txt', false],
    ['mailto:a@b.test', false],
    ['/relative/path.md', false],
  ])('%j → %s', (url, safe) => {
    expect(isSafePreviewUrl(url)).toBe(safe)
  })
})

describe('labels and the Office viewer', () => {
  it('labels a preview by its given name, else its decoded file name, else the address', () => {
    expect(previewLabelOf('https://x.test/a.pdf', '  Report  ')).toBe('Report')
    expect(previewLabelOf('file:///C:/%E6%8A%A5%E5%91%8A.docx')).toBe('报告.docx')
    expect(previewLabelOf('https://x.test/')).toBe('https://x.test/')
  })

  it('embeds the encoded document address', () => {
    const viewer = new URL(officeViewerUrl('https://x.test/a b.docx?x=1&y=2'))
    expect(viewer.pathname).toBe('/op/embed.aspx')
    expect(viewer.searchParams.get('src')).toBe('https://x.test/a b.docx?x=1&y=2')
  })
})
