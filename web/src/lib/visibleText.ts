// Text from outside shown where the user decides on it (the exec approval): characters that are
// invisible or reorder what follows become visible escapes, so a command cannot display as
// something else.
//   visibleSegments(text)  the text split into plain runs and escapes, in order
//   visibleText(text)      the same as one string

export interface VisibleSegment {
  text: string
  escape: boolean
}

// C0 and C1 controls and DEL; the soft hyphen; bidi marks, embeddings, overrides and isolates; zero
// width and other invisible format characters; line and paragraph separators; the byte-order mark;
// interlinear annotations; tag characters.
const HIDDEN =
  /[\u0000-\u001F\u007F-\u009F\u00AD\u061C\u180E\u200B-\u200F\u2028-\u202E\u2060-\u206F\uFEFF\uFFF9-\uFFFB\u{E0000}-\u{E007F}]/gu

const NAMED: Record<string, string> = { '\n': '\\n', '\t': '\\t', '\r': '\\r' }

function escapeOf(char: string): string {
  const named = NAMED[char]
  if (named !== undefined) return named
  const code = char.codePointAt(0)!
  const hex = code.toString(16).toUpperCase()
  return code > 0xffff ? `\\u{${hex}}` : `\\u${hex.padStart(4, '0')}`
}

/**
 * A line break shows as `\n` and still breaks the line, so a multi-line script stays readable while
 * every break is visible; every other hidden character shows only as its escape.
 */
export function visibleSegments(text: string): VisibleSegment[] {
  const segments: VisibleSegment[] = []
  let plain = ''
  const flush = () => {
    if (plain !== '') segments.push({ text: plain, escape: false })
    plain = ''
  }
  let last = 0
  for (const match of text.matchAll(HIDDEN)) {
    plain += text.slice(last, match.index)
    last = match.index + match[0].length
    flush()
    segments.push({ text: escapeOf(match[0]), escape: true })
    if (match[0] === '\n') plain = '\n'
  }
  plain += text.slice(last)
  flush()
  return segments
}

export function visibleText(text: string): string {
  return visibleSegments(text)
    .map((segment) => segment.text)
    .join('')
}
