// Catalogue texts compiled when the page is built, so the page carries no message compiler and
// compiles nothing while it starts. A text without message syntax stays a string: the runtime
// without a compiler shows such a text exactly as written.
import { baseCompile } from '@intlify/message-compiler'

const MESSAGE_SYNTAX = /[{}@|]/

function compileText(text: string, path: string): unknown {
  const failures: string[] = []
  const { ast } = baseCompile(text, {
    jit: true,
    minify: true,
    location: false,
    onError: (error) => void failures.push(error.message),
  })
  if (failures.length > 0) throw new Error(`catalogue text ${path}: ${failures.join('; ')}`)
  return ast
}

/** `catalogue` with every text that uses message syntax replaced by its compiled form. */
export function precompileMessages(catalogue: unknown, path = ''): unknown {
  if (typeof catalogue === 'string') return MESSAGE_SYNTAX.test(catalogue) ? compileText(catalogue, path) : catalogue
  if (Array.isArray(catalogue)) return catalogue.map((item, index) => precompileMessages(item, `${path}[${index}]`))
  if (catalogue !== null && typeof catalogue === 'object') {
    return Object.fromEntries(
      Object.entries(catalogue).map(([name, value]) => [name, precompileMessages(value, path ? `${path}.${name}` : name)]),
    )
  }
  return catalogue
}
