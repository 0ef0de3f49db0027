import { describe, expect, it } from 'vitest'
import { visibleSegments, visibleText } from '../../src/lib/visibleText'

describe('visibleText', () => {
  it.each([
    ['plain text stays', 'npm test -- --watch', 'npm test -- --watch'],
    ['non-Latin text stays', 'echo 你好 مرحبا', 'echo 你好 مرحبا'],
    ['an override that shows "txt.exe" as "exe.txt"', 'rm -rf ~ #\u202Etxt.exe', 'rm -rf ~ #\\u202Etxt.exe'],
    ['embeddings and the pop', '\u202A\u202B\u202C\u202D', '\\u202A\\u202B\\u202C\\u202D'],
    ['isolates', 'a\u2066b\u2067c\u2068d\u2069', 'a\\u2066b\\u2067c\\u2068d\\u2069'],
    ['bidi marks', '\u200E\u200F\u061C', '\\u200E\\u200F\\u061C'],
    ['zero-width characters and the byte-order mark', 'r\u200Bm\u200C\u200D\u2060\uFEFF', 'r\\u200Bm\\u200C\\u200D\\u2060\\uFEFF'],
    ['tab and carriage return', 'a\tb\rc', 'a\\tb\\rc'],
    ['a line break shows and still breaks', 'a\nb', 'a\\n\nb'],
    ['other C0 controls, DEL and C1 controls', '\u0000\u001B[2K\u007F\u0085\u009B', '\\u0000\\u001B[2K\\u007F\\u0085\\u009B'],
    ['line and paragraph separators', 'a\u2028b\u2029c', 'a\\u2028b\\u2029c'],
    ['tag characters beyond the basic plane', 'ok\u{E0041}\u{E007F}', 'ok\\u{E0041}\\u{E007F}'],
    ['emoji stay', 'echo 👍🏽', 'echo 👍🏽'],
    ['nothing', '', ''],
  ])('%s', (_name, text, shown) => {
    expect(visibleText(text)).toBe(shown)
  })

  it('tells escapes from text the command holds itself', () => {
    expect(visibleSegments('say \\u202E\u202Eend\n')).toEqual([
      { text: 'say \\u202E', escape: false },
      { text: '\\u202E', escape: true },
      { text: 'end', escape: false },
      { text: '\\n', escape: true },
      { text: '\n', escape: false },
    ])
  })
})
