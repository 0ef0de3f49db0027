import { createHash } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { applyInlineScriptHashes, INLINE_SCRIPT_HASHES_TOKEN } from '../../vite.config'

function sha256(text: string): string {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`
}

function policyOf(html: string): Map<string, string[]> {
  const content = /http-equiv="Content-Security-Policy"\s+content="([^"]*)"/.exec(html)?.[1] ?? ''
  return new Map(
    content
      .split(';')
      .map((directive) => directive.trim().split(/\s+/))
      .filter((words) => words[0])
      .map(([name = '', ...sources]) => [name, sources]),
  )
}

describe('inline script hashes', () => {
  it('allows exactly the inline scripts, byte for byte', () => {
    const html = `<meta content="script-src 'self' ${INLINE_SCRIPT_HASHES_TOKEN}">
<script>one()</script><script type="module" src="/main.js"></script><script>
  two()
</script>`
    expect(applyInlineScriptHashes(html)).toContain(`script-src 'self' ${sha256('one()')} ${sha256('\n  two()\n')}">`)
  })

  it('refuses a page whose policy has nowhere to put them', () => {
    expect(() => applyInlineScriptHashes('<script>x()</script>')).toThrow(INLINE_SCRIPT_HASHES_TOKEN)
  })
})

describe('the entry page', () => {
  const page = applyInlineScriptHashes(readFileSync(resolve(__dirname, '../../index.html'), 'utf8'))
  const policy = policyOf(page)

  it('runs only its own scripts and the hashed theme pre-script, never eval', () => {
    const scripts = policy.get('script-src') ?? []
    expect(scripts[0]).toBe("'self'")
    expect(scripts.slice(1)).toHaveLength(1)
    expect(scripts[1]).toMatch(/^'sha256-[A-Za-z0-9+/]+=*'$/)
    expect(scripts).not.toContain("'unsafe-inline'")
    expect(scripts).not.toContain("'unsafe-eval'")
  })

  it('reaches the native side, the loopback gateway and nothing it would load fonts from', () => {
    expect(policy.get('connect-src')).toEqual(
      expect.arrayContaining(["'self'", 'tolvane-ipc:', 'ws://127.0.0.1:*', 'wss://127.0.0.1:*', 'http://127.0.0.1:*']),
    )
    expect(policy.get('font-src')).toEqual(["'self'", 'data:'])
    expect(policy.get('object-src')).toEqual(["'none'"])
    expect(page).not.toMatch(/<link[^>]+(preconnect|fonts\.)/)
  })

  it('starts in Chinese with one empty mount point', () => {
    expect(page).toMatch(/<html lang="zh-CN">/)
    expect(page).toMatch(/<div id="app"><\/div>/)
  })
})
