// Markup the preview pane shows: rendered markdown and highlighted source. Raw HTML in the source never
// reaches the page: the renderer escapes it and every result passes the sanitiser, which also makes each
// surviving link open outside the page.
//   renderMarkdownSafe(text), renderCodePreview(text, language), sanitizeHtml(html), escapeHtml(text)
//   openRenderedLinkClick(event)  the click handler for a container of rendered markup
// Loaded on demand by the preview pane, so the highlighter's languages stay out of the first page load.
import DOMPurify from 'dompurify'
import hljs from 'highlight.js/lib/core'
import bash from 'highlight.js/lib/languages/bash'
import c from 'highlight.js/lib/languages/c'
import cpp from 'highlight.js/lib/languages/cpp'
import csharp from 'highlight.js/lib/languages/csharp'
import css from 'highlight.js/lib/languages/css'
import diff from 'highlight.js/lib/languages/diff'
import dockerfile from 'highlight.js/lib/languages/dockerfile'
import go from 'highlight.js/lib/languages/go'
import ini from 'highlight.js/lib/languages/ini'
import java from 'highlight.js/lib/languages/java'
import javascript from 'highlight.js/lib/languages/javascript'
import json from 'highlight.js/lib/languages/json'
import kotlin from 'highlight.js/lib/languages/kotlin'
import markdownLanguage from 'highlight.js/lib/languages/markdown'
import php from 'highlight.js/lib/languages/php'
import plaintext from 'highlight.js/lib/languages/plaintext'
import powershell from 'highlight.js/lib/languages/powershell'
import python from 'highlight.js/lib/languages/python'
import ruby from 'highlight.js/lib/languages/ruby'
import rust from 'highlight.js/lib/languages/rust'
import scss from 'highlight.js/lib/languages/scss'
import shell from 'highlight.js/lib/languages/shell'
import sql from 'highlight.js/lib/languages/sql'
import swift from 'highlight.js/lib/languages/swift'
import typescript from 'highlight.js/lib/languages/typescript'
import xml from 'highlight.js/lib/languages/xml'
import yaml from 'highlight.js/lib/languages/yaml'
import MarkdownIt from 'markdown-it'
import { isHttpLink, openExternalLink } from './desktop/link'

const LANGUAGES = {
  bash, c, cpp, csharp, css, diff, dockerfile, go, ini, java, javascript, json, kotlin,
  markdown: markdownLanguage, php, plaintext, powershell, python, ruby, rust, scss, shell, sql, swift,
  typescript, xml, yaml,
}
for (const [name, language] of Object.entries(LANGUAGES)) hljs.registerLanguage(name, language)

// Guessing the language of a large file tries every grammar on all of it; past this it is shown plain.
const AUTO_DETECT_LIMIT = 200_000

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

function highlightKnown(code: string, language: string): string | null {
  if (!language || !hljs.getLanguage(language)) return null
  try {
    return hljs.highlight(code, { language, ignoreIllegals: true }).value
  } catch {
    return null
  }
}

function highlightGuessed(code: string): string {
  if (code.length > AUTO_DETECT_LIMIT) return escapeHtml(code)
  try {
    return hljs.highlightAuto(code).value
  } catch {
    return escapeHtml(code)
  }
}

const markdown = new MarkdownIt({
  html: false,
  linkify: true,
  breaks: true,
  highlight: (code, language) => highlightKnown(code, language.trim()) ?? escapeHtml(code),
})

let linkHookInstalled = false

function installLinkHook(): void {
  if (linkHookInstalled) return
  linkHookInstalled = true
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A' && node.hasAttribute('href')) {
      node.setAttribute('target', '_blank')
      node.setAttribute('rel', 'noopener noreferrer')
    }
  })
}

export function sanitizeHtml(html: string): string {
  installLinkHook()
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true } })
}

export function renderMarkdownSafe(text: string): string {
  return sanitizeHtml(markdown.render(text))
}

export function renderCodePreview(text: string, language: string | null): string {
  const body = (language ? highlightKnown(text, language) : null) ?? highlightGuessed(text)
  return sanitizeHtml(`<pre class="code-preview-pre"><code class="hljs">${body}</code></pre>`)
}

/**
 * Links in rendered markup never navigate the page: web and mail links open in the user's browser or mail
 * program (a new tab in a plain browser), anything else does nothing.
 */
export function openRenderedLinkClick(event: MouseEvent, onFailure: () => void): void {
  if (event.defaultPrevented || event.button !== 0) return
  const target = event.target
  if (!(target instanceof Element)) return
  const link = target.closest('a[href]')
  if (!link) return
  event.preventDefault()
  const href = link.getAttribute('href')?.trim() ?? ''
  if (isHttpLink(href) || /^mailto:/i.test(href)) openExternalLink(href).catch(onFailure)
}
