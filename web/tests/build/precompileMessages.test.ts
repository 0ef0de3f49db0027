import { createI18n } from 'vue-i18n'
import { describe, expect, it } from 'vitest'
import { precompileMessages } from '../../build/precompileMessages'
import en from '../../src/locales/en.json'
import zh from '../../src/locales/zh.json'

function leaves(node: unknown, path = ''): Array<[string, string]> {
  if (typeof node === 'string') return [[path, node]]
  return Object.entries(node as Record<string, unknown>).flatMap(([name, value]) => leaves(value, path ? `${path}.${name}` : name))
}

function translator(messages: unknown): (key: string) => string {
  type Translate = (key: string, named: Record<string, unknown>, plural: number) => string
  const create = createI18n as (options: Record<string, unknown>) => { global: { t: Translate } }
  const { t } = create({ legacy: false, locale: 'x', messages: { x: messages }, warnHtmlMessage: false }).global
  // Every placeholder gets a value naming it; the count picks a plural case other than the first.
  const named = new Proxy({}, { get: (_, name) => (typeof name === 'string' ? `<${name}>` : undefined), has: () => true })
  return (key) => t(key, named, 2)
}

describe.each([
  ['zh', zh],
  ['en', en],
])('the %s catalogue compiled at build time', (_, catalogue) => {
  const compiled = translator(precompileMessages(catalogue))
  const atRunTime = translator(catalogue)

  it('shows every text as the run-time compiler does', () => {
    for (const [key] of leaves(catalogue)) expect(compiled(key), key).toBe(atRunTime(key))
  })

  it('keeps a text without message syntax as written, which is what the page then shows', () => {
    const built = precompileMessages(catalogue)
    const at = (key: string) => key.split('.').reduce<unknown>((node, name) => (node as Record<string, unknown>)[name], built)
    const plain = leaves(catalogue).filter(([key]) => typeof at(key) === 'string')
    expect(plain.length).toBeGreaterThan(100)
    for (const [key, text] of plain) expect(atRunTime(key), key).toBe(text)
  })
})

it('names the text it cannot compile', () => {
  expect(() => precompileMessages({ shell: { broken: 'a {unclosed' } })).toThrow(/shell\.broken/)
})
