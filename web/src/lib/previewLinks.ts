// Links inside a chat message: markdown links, bare addresses and Windows paths become chips or inline
// images that open in the preview pane; everything else stays plain text.
//   splitChatLinkSegments(text) -> [{kind: 'text', text} | {kind: 'link', url, label}]
//   chatSegmentLines(text)      -> the same segments, one list per line of the text
//   shortLinkLabel(url), isInlineImageLink(url)
import { decodedOrRaw } from './previewUrl'

export type ChatSegment = { kind: 'text'; text: string } | { kind: 'link'; url: string; label: string }

// Scanned left to right; the first alternative that matches at a position wins. A drive letter glued to
// a word ("ftp://", "ws://") is not a path.
const STOP = "\\s<>'\"()\\[\\]`"
const LINK_PATTERN = new RegExp(
  [
    `\\[([^\\]]*)\\]\\(((?:https?:|file:|data:image\\/)[^)\\s]+)\\)`,
    `((?:https?:\\/\\/|file:\\/\\/|data:image\\/)[^${STOP}]+)`,
    `((?<![A-Za-z0-9_])[a-z]:[\\/\\\\][^${STOP}]*)`,
  ].join('|'),
  'gi',
)
// Sentence marks after a path, ASCII and the full-width ones of Chinese text.
const PATH_TAIL = /[.,;:!?)"\]`。，；：！？）】」』]+$/

export function shortLinkLabel(url: string): string {
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    const text = url.replace(/^file:\/\//i, '')
    return text.length > 52 ? `…${text.slice(-40)}` : text
  }
  const segments = parsed.pathname.split('/')
  const name = decodedOrRaw(segments[segments.length - 1] ?? '') || url
  return name.length > 48 ? `${name.slice(0, 20)}…${name.slice(-12)}` : name
}

export function isInlineImageLink(url: string): boolean {
  if (/^data:image\//i.test(url)) return true
  const path = url.split('#', 1)[0] ?? ''
  return /\.(png|jpe?g|webp|gif|svg)(\?.*)?$/i.test(path)
}

export function splitChatLinkSegments(text: string): ChatSegment[] {
  const segments: ChatSegment[] = []
  let pending = ''
  let last = 0
  const flushText = () => {
    if (pending !== '') segments.push({ kind: 'text', text: pending })
    pending = ''
  }
  for (const match of text.matchAll(LINK_PATTERN)) {
    const at = match.index
    pending += text.slice(last, at)
    last = at + match[0].length
    const [, mdLabel, mdTarget, bare, path] = match
    if (mdTarget !== undefined) {
      const url = mdTarget.trim()
      flushText()
      segments.push({ kind: 'link', url, label: (mdLabel ?? '').trim() || shortLinkLabel(url) })
    } else if (bare !== undefined) {
      flushText()
      segments.push({ kind: 'link', url: bare, label: shortLinkLabel(bare) })
    } else if (path !== undefined) {
      const tail = PATH_TAIL.exec(path)?.[0] ?? ''
      const kept = path.slice(0, path.length - tail.length)
      const url = `file:///${kept.replace(/\\/g, '/')}`
      flushText()
      segments.push({ kind: 'link', url, label: shortLinkLabel(url) })
      pending += tail
    }
  }
  pending += text.slice(last)
  flushText()
  return segments
}

/**
 * The segments line by line. A reply that grows changes only its last lines, so a list that renders one
 * block per line lays out and paints only those again.
 */
export function chatSegmentLines(text: string): ChatSegment[][] {
  const lines: ChatSegment[][] = [[]]
  for (const segment of splitChatLinkSegments(text)) {
    if (segment.kind === 'link') {
      lines[lines.length - 1]!.push(segment)
      continue
    }
    const parts = segment.text.split('\n')
    parts.forEach((part, index) => {
      if (index > 0) lines.push([])
      if (part !== '') lines[lines.length - 1]!.push({ kind: 'text', text: part })
    })
  }
  return lines
}
