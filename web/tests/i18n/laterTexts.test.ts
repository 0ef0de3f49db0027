// A text of the later catalogue part is shown only by code that waits for that part: code the page
// reaches without passing through withLaterTexts must name none of its keys, or it would show the
// key itself until the part arrives.
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { cataloguePart, LATER_NAMESPACES } from '../../src/i18n/catalogueParts'
import zh from '../../src/locales/zh.json'

const SRC = resolve(__dirname, '../../src')

// Modules that only hold keys as data for a screen that shows them; that screen must wait.
const KEYS_HELD_FOR = new Map([['lib/composerInput.ts', 'components/SlashCommandPicker.vue']])

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return entry.name === 'locales' ? [] : sources(path)
    return /\.(ts|vue)$/.test(entry.name) && !entry.name.endsWith('.test.ts') ? [path] : []
  })
}

function resolveImport(from: string, specifier: string): string | null {
  if (!specifier.startsWith('.') || specifier.includes('?')) return null
  const base = resolve(dirname(from), specifier)
  for (const path of [base, `${base}.ts`, `${base}.vue`, join(base, 'index.ts')]) {
    if (FILES.has(path)) return path
  }
  return null
}

interface Edges {
  /** Imported so that the importer may show it before the later part is there. */
  early: string[]
  /** Loaded only through withLaterTexts. */
  waiting: string[]
}

function edgesOf(file: string): Edges {
  const text = readFileSync(file, 'utf8')
  const waitingSpecifiers = new Set(
    [...text.matchAll(/withLaterTexts\(\s*\(\)\s*=>\s*import\(\s*'([^']+)'\s*\)/g)].map((match) => match[1]!),
  )
  const staticImports = [...text.matchAll(/^\s*(?:import|export)\s+(?!type\s)(?:[^'";]*?\sfrom\s+)?'([^']+)'/gm)]
  const dynamicImports = [...text.matchAll(/\bimport\(\s*'([^']+)'\s*\)/g)]
  const early = [
    ...staticImports.map((match) => match[1]!),
    ...dynamicImports.map((match) => match[1]!).filter((specifier) => !waitingSpecifiers.has(specifier)),
  ]
  const resolved = (specifiers: Iterable<string>) =>
    [...specifiers].map((specifier) => resolveImport(file, specifier)).filter((path): path is string => path !== null)
  return { early: resolved(early), waiting: resolved(waitingSpecifiers) }
}

/** Every module the page may run before the later part is there. */
function reachedEarly(entry: string): Set<string> {
  const seen = new Set([entry])
  const queue = [entry]
  for (let file = queue.shift(); file !== undefined; file = queue.shift()) {
    for (const next of edgesOf(file).early) {
      if (!seen.has(next)) {
        seen.add(next)
        queue.push(next)
      }
    }
  }
  return seen
}

function keyPaths(catalogue: Record<string, unknown>, prefix = ''): string[] {
  return Object.entries(catalogue).flatMap(([key, value]) =>
    typeof value === 'string' ? [`${prefix}${key}`] : keyPaths(value as Record<string, unknown>, `${prefix}${key}.`),
  )
}

const LATER_KEYS = new Set(keyPaths(cataloguePart(zh, 'later')))

/** Quoted key paths of the later part (a store variable named like a namespace is no key). */
function laterKeysIn(file: string): string[] {
  const keys = new RegExp(`(['"\`])((?:${LATER_NAMESPACES.join('|')})\\.[A-Za-z_][\\w.]*)\\1`, 'g')
  return [...readFileSync(file, 'utf8').matchAll(keys)].map((match) => match[2]!).filter((key) => LATER_KEYS.has(key))
}

const FILES = new Set(sources(SRC))
const EARLY = reachedEarly(join(SRC, 'main.ts'))
const name = (path: string) => relative(SRC, path)

describe('texts of the later catalogue part', () => {
  it('are named by no module the page runs before that part is there', () => {
    const offending = [...EARLY]
      .filter((file) => !KEYS_HELD_FOR.has(name(file)))
      .flatMap((file) => laterKeysIn(file).map((key) => `${name(file)}: ${key}`))
    expect(offending).toEqual([])
  })

  it('held as data are shown by a screen that waits for them', () => {
    for (const [holder, screen] of KEYS_HELD_FOR) {
      expect(laterKeysIn(join(SRC, holder)), holder).not.toEqual([])
      expect(FILES.has(join(SRC, screen)), screen).toBe(true)
      expect(EARLY.has(join(SRC, screen)), screen).toBe(false)
    }
  })

  it('see the page as it loads: the shell at once, the waiting screens not', () => {
    expect(EARLY.has(join(SRC, 'components/AppShell.vue'))).toBe(true)
    const waiting = [...FILES].flatMap((file) => edgesOf(file).waiting.map(name))
    expect(waiting).toEqual(
      expect.arrayContaining([
        'components/PreviewPane.vue',
        'components/SessionHistoryDialog.vue',
        'components/SlashCommandPicker.vue',
        'stores/previewLoading.ts',
      ]),
    )
    for (const screen of waiting) expect(EARLY.has(join(SRC, screen)), screen).toBe(false)
  })
})
