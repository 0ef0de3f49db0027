// The web twin of the native layers test: imports under src/ point one way, down, and the code that loads
// with the gateway client (stores/connected/) stays out of the first chunk. The first chunk's byte limit
// (the native first-load test) only tells that it grew; this names the import that did it.
//
// Layers, low to high: lib/ < state stores (stores/*.ts) < stores/connected/ < the top (connected.ts,
// gatewayRoutes.ts, components/, features/, …). Every edge counts for cycles: static, type-only and
// dynamic import(). Only static value edges decide what lands in the first chunk.
import { readdirSync, readFileSync } from 'node:fs'
import { join, posix, relative, resolve } from 'node:path'
import { parse as parseSfc } from '@vue/compiler-sfc'
import ts from 'typescript'
import { describe, expect, it } from 'vitest'

type EdgeKind = 'value' | 'type' | 'dynamic'
interface Edge {
  from: string
  to: string
  kind: EdgeKind
  specifier: string
}

const SRC = resolve(__dirname, '../../src')
const TOP = ['connected.ts', 'gatewayRoutes.ts', 'boot.ts', 'main.ts', 'App.vue', 'components/', 'composables/', 'features/', 'views/', 'router/']

function layerOf(file: string): 'lib' | 'state' | 'connected' | 'top' | 'other' {
  if (file.startsWith('lib/')) return 'lib'
  if (file.startsWith('stores/connected/')) return 'connected'
  if (/^stores\/[^/]+\.ts$/.test(file)) return 'state'
  if (TOP.some((top) => (top.endsWith('/') ? file.startsWith(top) : file === top))) return 'top'
  return 'other'
}

/** The area (features/<area>/) a file belongs to, or null. */
function areaOf(file: string): string | null {
  return /^features\/([^/]+)\//.exec(file)?.[1] ?? null
}

/** Whether an import from one area goes past another area's public face, its index.ts. */
function bypassesIndex(from: string, to: string): boolean {
  const source = areaOf(from)
  const target = areaOf(to)
  return source !== null && target !== null && source !== target && to !== `features/${target}/index.ts`
}

/** Whether an import from `from` to `to` points up (or, for lib/, anywhere outside lib/). */
function pointsUp(from: string, to: string): boolean {
  const source = layerOf(from)
  const target = layerOf(to)
  if (source === 'lib') return target !== 'lib'
  if (source === 'state') return target === 'connected' || target === 'top'
  if (source === 'connected') return target === 'top'
  return false
}

/** The script blocks of a .vue file, or the file itself. */
function scriptsOf(file: string, text: string): string[] {
  if (!file.endsWith('.vue')) return [text]
  const { descriptor } = parseSfc(text, { filename: file })
  return [descriptor.script?.content, descriptor.scriptSetup?.content].filter((s): s is string => s !== undefined)
}

/** Static (value or type-only) and dynamic imports and re-exports of one script, by specifier. */
function importsOf(script: string): Array<{ specifier: string; kind: EdgeKind }> {
  const found: Array<{ specifier: string; kind: EdgeKind }> = []
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      // `import { type A }` keeps an empty import under verbatimModuleSyntax, so only `import type` is erased.
      found.push({ specifier: node.moduleSpecifier.text, kind: node.importClause?.isTypeOnly ? 'type' : 'value' })
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push({ specifier: node.moduleSpecifier.text, kind: node.isTypeOnly ? 'type' : 'value' })
    } else if (ts.isImportTypeNode(node)) {
      const argument = node.argument
      if (ts.isLiteralTypeNode(argument) && ts.isStringLiteral(argument.literal)) {
        found.push({ specifier: argument.literal.text, kind: 'type' })
      }
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments[0] !== undefined &&
      ts.isStringLiteralLike(node.arguments[0])
    ) {
      found.push({ specifier: node.arguments[0].text, kind: 'dynamic' })
    }
    ts.forEachChild(node, visit)
  }
  visit(ts.createSourceFile('script.ts', script, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS))
  return found
}

/** The source file a relative or `@/` specifier names, or null for packages, assets and other files. */
function resolveSpecifier(from: string, specifier: string, files: ReadonlySet<string>): string | null {
  const path = specifier.replace(/\?.*$/, '')
  let base: string
  if (path.startsWith('@/')) base = posix.normalize(path.slice(2))
  else if (path.startsWith('.')) base = posix.normalize(posix.join(posix.dirname(from), path))
  else return null
  for (const candidate of [base, `${base}.ts`, `${base}/index.ts`]) if (files.has(candidate)) return candidate
  return null
}

/** Every edge between the given sources (paths relative to src/, '/'-separated). */
function importGraph(sources: ReadonlyMap<string, string>): Edge[] {
  const files = new Set(sources.keys())
  const edges: Edge[] = []
  for (const [from, text] of sources) {
    for (const script of scriptsOf(from, text)) {
      for (const { specifier, kind } of importsOf(script)) {
        const to = resolveSpecifier(from, specifier, files)
        if (to !== null) edges.push({ from, to, kind, specifier })
      }
    }
  }
  return edges
}

const describeEdge = (edge: Edge) => `${edge.from} → '${edge.specifier}' (${edge.kind})`

/** The cycles, each as the imports that close it (strongly connected components, Tarjan). */
function cycles(edges: readonly Edge[]): string[] {
  const out = new Map<string, Edge[]>()
  for (const edge of edges) out.set(edge.from, [...(out.get(edge.from) ?? []), edge])
  const index = new Map<string, number>()
  const low = new Map<string, number>()
  const stack: string[] = []
  const onStack = new Set<string>()
  const found: string[] = []
  const connect = (node: string): void => {
    index.set(node, index.size)
    low.set(node, index.get(node)!)
    stack.push(node)
    onStack.add(node)
    for (const { to } of out.get(node) ?? []) {
      if (!index.has(to)) {
        connect(to)
        low.set(node, Math.min(low.get(node)!, low.get(to)!))
      } else if (onStack.has(to)) low.set(node, Math.min(low.get(node)!, index.get(to)!))
    }
    if (low.get(node) !== index.get(node)) return
    const members = new Set<string>()
    let member: string
    do {
      member = stack.pop()!
      onStack.delete(member)
      members.add(member)
    } while (member !== node)
    const inside = edges.filter((edge) => members.has(edge.from) && members.has(edge.to))
    if (inside.length > 0) found.push(`cycle: ${inside.map(describeEdge).join(', ')}`)
  }
  for (const node of out.keys()) if (!index.has(node)) connect(node)
  return found
}

/** Files the entry reaches through static value imports, each with the import that first reached it. */
function firstChunk(edges: readonly Edge[], entry: string): Map<string, Edge | null> {
  const reached = new Map<string, Edge | null>([[entry, null]])
  const queue = [entry]
  while (queue.length > 0) {
    const file = queue.shift()!
    for (const edge of edges) {
      if (edge.from !== file || edge.kind !== 'value' || reached.has(edge.to)) continue
      reached.set(edge.to, edge)
      queue.push(edge.to)
    }
  }
  return reached
}

/** Everything wrong with the graph, one line per finding, each naming the import. */
function wrongArrows(sources: ReadonlyMap<string, string>, entry = 'main.ts'): string[] {
  const edges = importGraph(sources)
  const found = cycles(edges)
  for (const edge of edges) if (pointsUp(edge.from, edge.to)) found.push(`upward: ${describeEdge(edge)}`)
  for (const edge of edges) if (bypassesIndex(edge.from, edge.to)) found.push(`past the index: ${describeEdge(edge)}`)
  const chunk = firstChunk(edges, entry)
  for (const [file, via] of chunk) {
    if (via === null || layerOf(file) !== 'connected' || layerOf(via.from) === 'connected') continue
    const chain: string[] = []
    for (let step: Edge | null = via; step !== null; step = chunk.get(step.from) ?? null) chain.unshift(step.from)
    found.push(`first chunk: ${describeEdge(via)}, reached by ${chain.join(' → ')}`)
  }
  return found
}

function readSources(root: string): Map<string, string> {
  const sources = new Map<string, string>()
  const walk = (dir: string): void => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else if (/\.(ts|vue)$/.test(entry.name) && !entry.name.endsWith('.d.ts')) {
        sources.set(relative(root, path).split('\\').join('/'), readFileSync(path, 'utf8'))
      }
    }
  }
  walk(root)
  return sources
}

describe('the import graph of src/', () => {
  it('has no cycle, no upward import, no reach past an area index, and keeps the connected code out of the first chunk', () => {
    const sources = readSources(SRC)
    expect(sources.has('main.ts') && sources.has('stores/connected/index.ts')).toBe(true)
    expect(wrongArrows(sources)).toEqual([])
  })

  it('sees a wrong arrow of every kind', () => {
    const sources = new Map([
      ['main.ts', "import { a } from './stores/chat'\nimport type { L } from './lib/lines'"],
      // The first chunk takes the connected code in through a static value import.
      ['stores/chat.ts', "import { run } from './connected/chatRun'\nexport const a = 1"],
      // A type-only import closes a cycle as much as a value one does.
      ['stores/connected/chatRun.ts', "import type { a } from '../chat'\nexport const run = 1"],
      ['stores/connected/index.ts', "export * as chatRun from './chatRun'"],
      ['stores/session.ts', "export const load = () => import('../connected')"],
      ['connected.ts', "export const load = () => import('./stores/connected')"],
      ['stores/connected/events.ts', "import { load } from '../../connected'"],
      ['lib/lines.ts', "export type L = typeof import('../stores/session')"],
      ['components/Bar.vue', "<script setup lang=\"ts\">\nimport { load } from '../connected'\n</script>"],
      // Areas meet only at an index.ts; the `@/` alias counts like a relative path.
      ['features/models/index.ts', "export { pick } from './lib/pick'"],
      ['features/models/lib/pick.ts', 'export const pick = 1'],
      ['features/signin/index.ts', "import { pick } from '@/features/models'\nimport { run } from '@/features/setup/run'"],
      ['features/setup/run.ts', "import { pick } from '../models/lib/pick'\nexport const run = () => import('@/features/signin')"],
    ])
    expect(wrongArrows(sources).sort()).toEqual(
      [
        "cycle: stores/chat.ts → './connected/chatRun' (value), stores/connected/chatRun.ts → '../chat' (type)",
        "upward: stores/chat.ts → './connected/chatRun' (value)",
        "upward: stores/session.ts → '../connected' (dynamic)",
        "upward: stores/connected/events.ts → '../../connected' (value)",
        "upward: lib/lines.ts → '../stores/session' (type)",
        "first chunk: stores/chat.ts → './connected/chatRun' (value), reached by main.ts → stores/chat.ts",
        "past the index: features/signin/index.ts → '@/features/setup/run' (value)",
        "past the index: features/setup/run.ts → '../models/lib/pick' (value)",
        "cycle: features/signin/index.ts → '@/features/setup/run' (value), features/setup/run.ts → '@/features/signin' (dynamic)",
      ].sort(),
    )
  })
})
