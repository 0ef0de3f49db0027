// What a previewed address is: its kind, its source language, whether the pane may show it at all, and the
// label it gets.
//   previewKindOf(url)      image | pdf | office | markdown | html | text | code | other
//   previewLanguageOf(url)  the highlighter's language of a code file, or null
//   isSafePreviewUrl(url)   only http, https, file and blob addresses are previewed
//   officeViewerUrl(url)    the Office online viewer's embed page for a public https document
//   previewLabelOf(url, label?)

export type PreviewKind = 'image' | 'pdf' | 'office' | 'markdown' | 'html' | 'text' | 'code' | 'other'

const OFFICE_VIEWER_EMBED = 'https://view.officeapps.live.com/op/embed.aspx'

const LANGUAGE_BY_EXTENSION: ReadonlyMap<string, string> = (() => {
  const table: Array<[string, string[]]> = [
    ['typescript', ['ts', 'tsx', 'mts', 'cts']],
    ['javascript', ['js', 'jsx', 'mjs', 'cjs']],
    ['python', ['py', 'pyw']],
    ['rust', ['rs']],
    ['kotlin', ['kt', 'kts']],
    ['c', ['c', 'h']],
    ['cpp', ['cpp', 'cxx', 'cc', 'hpp', 'hh']],
    ['csharp', ['cs']],
    ['ruby', ['rb']],
    ['scala', ['scala', 'sc']],
    ['bash', ['sh', 'zsh']],
    ['powershell', ['ps1', 'psm1']],
    ['xml', ['vue', 'xml']],
    ['json', ['json', 'jsonc']],
    ['yaml', ['yaml', 'yml']],
    ['groovy', ['gradle', 'groovy']],
    ['perl', ['pl']],
    ['r', ['r']],
    ['elixir', ['ex', 'exs']],
    ['erlang', ['erl', 'hrl']],
    ['clojure', ['clj', 'cljs', 'edn']],
    ['fsharp', ['fs', 'fsx']],
    ['haskell', ['hs']],
    ['verilog', ['verilog', 'v', 'sv']],
    ['diff', ['diff', 'patch']],
    ['protobuf', ['proto']],
    ['graphql', ['graphql', 'gql']],
    ['x86asm', ['asm', 's']],
  ]
  const sameName = 'go java swift php sql lua dart nim zig vhdl tcl cmake prisma properties toml ini css scss sass less'
  const map = new Map<string, string>()
  for (const [language, extensions] of table) for (const extension of extensions) map.set(extension, language)
  for (const extension of sameName.split(' ')) map.set(extension, extension)
  return map
})()

function lowerPathOf(url: string): string {
  try {
    return new URL(url).pathname.toLowerCase()
  } catch {
    return (url.split(/[?#]/, 1)[0] ?? '').toLowerCase()
  }
}

function lastSegment(path: string): string {
  const parts = path.split('/')
  return parts[parts.length - 1] ?? ''
}

/** The text after the last dot of the file name; none when the dot opens or closes the name. */
function extensionOf(fileName: string): string | null {
  const dot = fileName.lastIndexOf('.')
  if (dot <= 0 || dot === fileName.length - 1) return null
  return fileName.slice(dot + 1)
}

export function previewLanguageOf(url: string): string | null {
  const name = lastSegment(lowerPathOf(url))
  if (name === 'dockerfile' || name === 'containerfile') return 'dockerfile'
  const extension = extensionOf(name)
  return extension === null ? null : (LANGUAGE_BY_EXTENSION.get(extension) ?? null)
}

export function previewKindOf(url: string): PreviewKind {
  const path = lowerPathOf(url)
  if (/\.(png|jpe?g|gif|webp|svg|bmp|ico)$/.test(path)) return 'image'
  if (path.endsWith('.pdf')) return 'pdf'
  if (/\.(docx?|xlsx?|pptx?)$/.test(path)) return 'office'
  if (/\.(md|markdown|mdown|mkd)$/.test(path)) return 'markdown'
  if (/\.html?$/.test(path)) return 'html'
  if (/\.(txt|text|log|csv)$/.test(path)) return 'text'
  if (previewLanguageOf(url) !== null) return 'code'
  return 'other'
}

export function isSafePreviewUrl(url: string): boolean {
  if (url === '' || /^(javascript|data|vbscript):/i.test(url)) return false
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    return false
  }
  return ['http:', 'https:', 'file:', 'blob:'].includes(parsed.protocol)
}

export function officeViewerUrl(url: string): string {
  return `${OFFICE_VIEWER_EMBED}?src=${encodeURIComponent(url)}`
}

/** The text percent-decoded, or as it stands when it is not a valid escape sequence. */
export function decodedOrRaw(text: string): string {
  try {
    return decodeURIComponent(text)
  } catch {
    return text
  }
}

/** The given label, else the file name of the address, else the address itself. */
export function previewLabelOf(url: string, label?: string | null): string {
  const given = (label ?? '').trim()
  if (given !== '') return given
  try {
    const name = decodedOrRaw(lastSegment(new URL(url).pathname))
    return name === '' ? url : name
  } catch {
    return url.slice(-40)
  }
}

/** The kind a blob address stands for, judged by the name it was given (a pending composer file). */
export function previewKindOfBlob(url: string, label: string): PreviewKind {
  const kind = previewKindOf(url)
  if (kind !== 'other') return kind
  return previewKindOf(`https://blob.invalid/${encodeURIComponent(label)}`)
}

export function isOpenableExternally(url: string): boolean {
  return /^(https?|file):/i.test(url)
}
