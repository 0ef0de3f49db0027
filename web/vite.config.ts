/// <reference types="vitest/config" />
import { createHash } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { dirname, resolve as resolvePath } from 'node:path'
import { fileURLToPath } from 'node:url'
import vue from '@vitejs/plugin-vue'
import { defineConfig, type Plugin } from 'vite'
import { i18nBuildFlags } from './build/frameworkFlags.ts'
import { precompileMessages } from './build/precompileMessages.ts'
import { cataloguePart, type CataloguePart } from './src/i18n/catalogueParts.ts'

/** Stands in the page's script-src for the hashes of its inline scripts. */
export const INLINE_SCRIPT_HASHES_TOKEN = "'inline-script-hashes'"

/**
 * The entry page allows its inline scripts by hash instead of 'unsafe-inline'. The hashes are computed
 * from the page as it is finally written, so editing an inline script can never leave a stale hash.
 */
export function applyInlineScriptHashes(html: string): string {
  if (!html.includes(INLINE_SCRIPT_HASHES_TOKEN)) {
    throw new Error(`index.html: the content-security policy has no ${INLINE_SCRIPT_HASHES_TOKEN} to fill in`)
  }
  const sources: string[] = []
  for (const [, attributes = '', body = ''] of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    if (/\bsrc\s*=/i.test(attributes)) continue
    sources.push(`'sha256-${createHash('sha256').update(body, 'utf8').digest('base64')}'`)
  }
  // With no inline script left, the token simply disappears and only 'self' remains.
  return html.replace(INLINE_SCRIPT_HASHES_TOKEN, () => sources.join(' '))
}

/** Test files that touch no window, document, storage or DOM event: pure helpers and build checks. */
const DOM_FREE_TESTS = [
  'tests/build/{entryPage,importGraph,precompileMessages}.test.ts',
  'tests/i18n/{catalogue,laterTexts}.test.ts',
  'tests/lib/approval.test.ts',
  'tests/lib/chat/{agentEvent,chatLine,filters,optimistic,runState,streamText,timestamps}.test.ts',
  'tests/lib/{composerInput,errors,frameKeys,frameStartup,loadOnce,previewLinks,previewUrl}.test.ts',
  'tests/lib/{runStatus,sessionKeysMatch,tokenCount,toolTimeline}.test.ts',
]

function cspInlineScriptHashes(): Plugin {
  return {
    name: 'tolvane:csp-inline-script-hashes',
    transformIndexHtml: { order: 'post', handler: applyInlineScriptHashes },
  }
}

/**
 * `locales/<name>.json?part=first|later`: that part of the catalogue as a module of its own (a
 * virtual one, so the JSON loader does not take it for the whole file). With `precompile` its texts
 * come compiled, for the runtime without a message compiler.
 */
function catalogueParts(precompile: boolean): Plugin {
  const request = /^(.*\/locales\/[\w-]+)\.json\?part=(first|later)$/
  const prefix = '\0tolvane-catalogue-part:'
  return {
    name: 'tolvane:catalogue-parts',
    enforce: 'pre',
    resolveId(source, importer) {
      const match = request.exec(source)
      if (!match || !importer) return null
      return `${prefix}${match[2]}:${resolvePath(dirname(importer), match[1]!)}`
    },
    load(id) {
      if (!id.startsWith(prefix)) return null
      // The id leaves out ".json", which the JSON loader would claim.
      const separator = id.indexOf(':', prefix.length)
      const part = id.slice(prefix.length, separator) as CataloguePart
      const file = `${id.slice(separator + 1)}.json`
      this.addWatchFile(file)
      const catalogue = JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>
      const texts = cataloguePart(catalogue, part)
      return `export default ${JSON.stringify(precompile ? precompileMessages(texts) : texts)}`
    },
  }
}

// The built page gets its catalogues compiled and no compiler; tests and the dev server compile the
// catalogues' own texts at run time (without eval, which the page forbids).
export default defineConfig(({ command, mode }) => {
  const built = command === 'build' && mode !== 'test'
  return {
    // Components use the Composition API only.
    plugins: [vue({ features: { optionsAPI: false } }), cspInlineScriptHashes(), catalogueParts(built)],
    define: i18nBuildFlags(built),
    // `@/` is `src/`, for imports that would otherwise climb several folders.
    resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
    build: {
      // The page's policy allows fonts only from 'self', so a font must never be inlined as data:.
      assetsInlineLimit: (file) => (/\.(woff2?|ttf|otf)$/i.test(file) ? false : undefined),
    },
    test: {
      restoreMocks: true,
      // Several tests wait on real timers (settling, debounces); on a loaded or two-core machine 5 s
      // is not enough margin. This bounds a hang, it measures nothing.
      testTimeout: 30000,
      // Both catalogues whole, as in a page that has fetched its English one and the later parts.
      setupFiles: ['tests/support/catalogues.ts'],
      // Files that need no DOM run in plain Node: a jsdom start-up per file costs more than most tests.
      projects: [
        { extends: true, test: { name: 'node', environment: 'node', include: DOM_FREE_TESTS } },
        {
          extends: true,
          test: { name: 'dom', environment: 'jsdom', include: ['src/**/*.test.ts', 'tests/**/*.test.ts'], exclude: DOM_FREE_TESTS },
        },
      ],
    },
  }
})
