import { describe, expect, it } from 'vitest'
import { renderCodePreview, renderMarkdownSafe, sanitizeHtml } from '../../src/lib/markdown'

function dom(html: string): HTMLElement {
  const holder = document.createElement('div')
  holder.innerHTML = html
  return holder
}

describe('renderMarkdownSafe', () => {
  it.each([
    ['<script>alert(1)</script>'],
    ['<img src=x onerror="alert(1)">'],
    ['[click](javascript:alert(1))'],
    ['[click](JAVASCRIPT:alert(1))'],
    ['<a href="javascript:alert(1)">x</a>'],
    ['<iframe src="https://evil.test"></iframe>'],
    ['![x](javascript:alert(1))'],
    ['[x](vbscript:msgbox)'],
    ['<svg onload=alert(1)>'],
  ])('nothing active survives %j', (source) => {
    const html = renderMarkdownSafe(source)
    const root = dom(html)
    expect(root.querySelector('script, iframe, svg, object, embed')).toBeNull()
    for (const element of root.querySelectorAll('*')) {
      for (const attribute of element.attributes) {
        expect(attribute.name.startsWith('on')).toBe(false)
        expect(attribute.value.replace(/\s/g, '').toLowerCase()).not.toMatch(/^(javascript|vbscript):/)
      }
    }
    expect(html.toLowerCase()).not.toContain('<script')
  })

  it('renders markdown, keeps single line breaks and detects bare links', () => {
    const root = dom(renderMarkdownSafe('# Title\nfirst\nsecond\n\nsee https://example.com/docs'))
    expect(root.querySelector('h1')?.textContent).toBe('Title')
    expect(root.querySelectorAll('br')).toHaveLength(1)
    const link = root.querySelector('a')
    expect(link?.getAttribute('href')).toBe('https://example.com/docs')
    expect(link?.getAttribute('target')).toBe('_blank')
    expect(link?.getAttribute('rel')).toBe('noopener noreferrer')
  })

  it('highlights fenced code in a known language and escapes the rest', () => {
    const known = dom(renderMarkdownSafe('```ts\nconst a: number = 1\n```'))
    expect(known.querySelector('code .hljs-keyword')?.textContent).toBe('const')
    const unknown = renderMarkdownSafe('```nolang\n<b>"x" & y</b>\n```')
    expect(dom(unknown).querySelector('b')).toBeNull()
    expect(dom(unknown).querySelector('code')?.textContent).toBe('<b>"x" & y</b>\n')
  })
})

describe('renderCodePreview', () => {
  it('wraps highlighted code in the preview block', () => {
    const root = dom(renderCodePreview('def f():\n    return "<x>"', 'python'))
    const pre = root.querySelector('pre.code-preview-pre > code.hljs')
    expect(pre).not.toBeNull()
    expect(root.querySelector('.hljs-keyword')?.textContent).toBe('def')
    expect(pre?.textContent).toContain('"<x>"')
  })

  it('guesses the language when none is known and never lets markup through', () => {
    const root = dom(renderCodePreview('<script>alert(1)</script>\n<img src=x onerror=alert(2)>', 'not-a-language'))
    expect(root.querySelector('script, img')).toBeNull()
    expect(root.textContent).toContain('<script>alert(1)</script>')
  })
})

describe('sanitizeHtml', () => {
  it('gives every surviving link a new browsing context without an opener', () => {
    const root = dom(sanitizeHtml('<a href="https://x.test" target="_self">x</a><a name="n">y</a>'))
    const [first, second] = root.querySelectorAll('a')
    expect(first?.getAttribute('target')).toBe('_blank')
    expect(first?.getAttribute('rel')).toBe('noopener noreferrer')
    expect(second?.hasAttribute('target')).toBe(false)
  })
})
