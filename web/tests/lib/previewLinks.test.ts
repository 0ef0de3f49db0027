import { describe, expect, it } from 'vitest'
import { isInlineImageLink, shortLinkLabel, splitChatLinkSegments } from '../../src/lib/previewLinks'

const link = (url: string, label: string) => ({ kind: 'link', url, label })
const text = (value: string) => ({ kind: 'text', text: value })

describe('splitChatLinkSegments', () => {
  it.each([
    ['plain words only', [text('plain words only')]],
    [
      'saved to C:\\Users\\me\\report.docx. Done',
      [text('saved to '), link('file:///C:/Users/me/report.docx', 'report.docx'), text('. Done')],
    ],
    ['see [the docs]( https://x.test/guide )', [text('see [the docs]( '), link('https://x.test/guide', 'guide'), text(' )')]],
    ['see [the docs](https://x.test/guide) now', [text('see '), link('https://x.test/guide', 'the docs'), text(' now')]],
    ['[](file:///D:/a/b.pdf)', [link('file:///D:/a/b.pdf', 'b.pdf')]],
    ['go to <https://x.test/a/b?c=1> please', [text('go to <'), link('https://x.test/a/b?c=1', 'b'), text('> please')]],
    ['"file:///tmp/x.md", then', [text('"'), link('file:///tmp/x.md', 'x.md'), text('", then')]],
    ['路径D:/data/out.csv！', [text('路径'), link('file:///D:/data/out.csv', 'out.csv'), text('！')]],
    ['E:\\a.txt?!', [link('file:///E:/a.txt', 'a.txt'), text('?!')]],
    // A drive letter glued to a word is a scheme, not a path.
    ['mirror at ftp://x.test/pub', [text('mirror at ftp://x.test/pub')]],
    ['line one\nline two', [text('line one\nline two')]],
  ])('%j', (input, expected) => {
    expect(splitChatLinkSegments(input)).toEqual(expected)
  })

  it('keeps html-looking text as text', () => {
    const input = '<img src=x onerror=alert(1)> and <script>alert(2)</script>'
    expect(splitChatLinkSegments(input)).toEqual([text(input)])
  })
})

describe('shortLinkLabel', () => {
  it.each([
    ['https://x.test/dir/file.txt', 'file.txt'],
    ['https://x.test/', 'https://x.test/'],
    ['file:///C:/%E6%96%87%E6%A1%A3.md', '文档.md'],
    // Unparseable: the text without its file:// prefix, the last 40 characters past 52.
    ['FILE://[' + 'x'.repeat(60), '…' + 'x'.repeat(40)],
    ['file://[short', '[short'],
  ])('%s', (url, label) => {
    expect(shortLinkLabel(url)).toBe(label)
  })

  it('a last segment of 48 characters stays whole, 49 are shortened to 20 + … + 12', () => {
    expect(shortLinkLabel(`https://x.test/${'b'.repeat(48)}`)).toBe('b'.repeat(48))
    const long = `${'c'.repeat(20)}${'d'.repeat(17)}${'e'.repeat(12)}`
    expect(shortLinkLabel(`https://x.test/${long}`)).toBe(`${'c'.repeat(20)}…${'e'.repeat(12)}`)
  })
})

describe('isInlineImageLink', () => {
  it.each([
    ['data:image/png;base64,AAAA', true],
    ['https://x.test/a.PNG', true],
    ['https://x.test/a.jpeg?size=2', true],
    ['https://x.test/a.svg#frag', true],
    ['https://x.test/a.pdf', false],
    ['https://x.test/png', false],
  ])('%s → %s', (url, image) => {
    expect(isInlineImageLink(url)).toBe(image)
  })
})
