// The registry is the one list the frame reads: a tab that shows no panel, a view two tabs claim, a label
// missing from a catalogue or an area the first screen pulls in statically would each surface only on
// screen, so they are checked here.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { describe, expect, it } from 'vitest'
import { SETTINGS_TABS, settingsTabOf } from '@/features/registry'
import { SIDEBAR } from '@/features/sidebar'
import { i18n } from '@/i18n'
import { TEXT } from '@/i18n/textAliases'

const SRC = join(__dirname, '../../src')

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sourceFiles(path)
    return /\.(ts|vue)$/.test(name) ? [path] : []
  })
}

describe('the feature registry', () => {
  it.each([...SIDEBAR, ...SETTINGS_TABS].map((entry) => [entry.id, entry] as const))(
    '%s loads a component and names itself in both languages',
    async (_id, entry) => {
      const panel = await entry.load()
      expect(panel.default).toBeTruthy()
      for (const locale of ['zh', 'en'] as const) {
        expect(i18n.global.te(entry.labelKey, locale), `${entry.labelKey} in ${locale}`).toBe(true)
      }
      expect(entry.icon).not.toBe('')
    },
  )

  it('gives every settings view to one tab, and an unknown one to the first', () => {
    const views = SETTINGS_TABS.flatMap((tab) => tab.views)
    expect(new Set(views).size).toBe(views.length)
    for (const tab of SETTINGS_TABS) for (const view of tab.views) expect(settingsTabOf(view)).toBe(tab)
    expect(settingsTabOf('no such view')).toBe(SETTINGS_TABS[0])
  })

  it('is how code outside the areas reaches them, but for the shared models area', () => {
    const staticImport = /^\s*import\s[^;]*?from\s+['"]([^'"]+)['"]/gm
    const offending: string[] = []
    for (const file of sourceFiles(SRC).filter((path) => !relative(SRC, path).startsWith('features'))) {
      for (const [, spec = ''] of readFileSync(file, 'utf8').matchAll(staticImport)) {
        const area = /(?:^@\/|\/)features\/([^/'"]+)/.exec(spec)?.[1]
        if (area !== undefined && area !== 'models') offending.push(`${relative(SRC, file)}: ${spec}`)
      }
    }
    expect(offending).toEqual([])
  })
})

describe('catalogue aliases', () => {
  it.each(Object.entries(TEXT))('%s names a key both catalogues hold', (_name, key) => {
    expect(i18n.global.te(key, 'zh')).toBe(true)
    expect(i18n.global.te(key, 'en')).toBe(true)
  })
})
