import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import PreviewPane from '../../src/components/PreviewPane.vue'
import { i18n } from '../../src/i18n'
import { connectUiText } from '../../src/lib/uiText'
import { usePreviewStore } from '../../src/stores/preview'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { freshPinia, mountInApp } from '../support/frame'
import { fakeObjectUrls } from '../support/objectUrls'

let wrapper: VueWrapper | undefined

function base64(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)))
}

async function mountPane(arrange: (preview: ReturnType<typeof usePreviewStore>) => Promise<unknown> | void = () => {}) {
  const pinia = freshPinia()
  const preview = usePreviewStore()
  await arrange(preview)
  wrapper = mountInApp(PreviewPane, pinia)
  await flushPromises()
  return { pane: wrapper, preview }
}

function buttons(pane: VueWrapper): string[] {
  return pane.findAll('button').map((button) => button.text())
}

function localAnswer(displayKind: string, text: string) {
  return () => ({ ok: true, mimeType: 'text/html', base64: base64(text), displayKind })
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
  fakeObjectUrls()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeBridge()
  connectUiText(null)
  vi.unstubAllGlobals()
})

describe('untrusted documents', () => {
  it('runs an HTML file in a frame that has no access to the page or the native side', async () => {
    installBridge(new FakeBridge(localAnswer('html', '<script>parent.__TOLVANE__.invoke("quit_app", {})</script>')))
    const { pane } = await mountPane((preview) => preview.openUrl('file:///C:/site/index.html'))
    const frame = pane.find('iframe')
    const sandbox = (frame.attributes('sandbox') ?? '').split(/\s+/)
    expect(sandbox).toEqual(expect.arrayContaining(['allow-scripts']))
    expect(sandbox).not.toContain('allow-same-origin')
    expect(sandbox).not.toContain('allow-top-navigation')
    expect(frame.attributes('srcdoc')).toContain('parent.__TOLVANE__')
    expect(frame.attributes('src')).toBeUndefined()
  })

  it('shows a PDF in a sandboxed frame from an object typed as a PDF, whatever the answer said', async () => {
    const objectUrls = fakeObjectUrls()
    installBridge(new FakeBridge(() => ({ ok: true, mimeType: 'text/html', base64: base64('<script>x()</script>'), displayKind: 'pdf' })))
    const { pane } = await mountPane((preview) => preview.openUrl('file:///C:/docs/report.pdf'))
    const frame = pane.find('iframe')
    expect((frame.attributes('sandbox') ?? '').split(/\s+/).sort()).toEqual(['allow-same-origin', 'allow-scripts'])
    expect(frame.attributes('referrerpolicy')).toBe('no-referrer')
    expect(objectUrls.get(frame.attributes('src')!)?.type).toBe('application/pdf')
  })

  it('never gives a frame inline content without the sandbox', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('<h1>x</h1>')))
    const { pane } = await mountPane((preview) => preview.openUrl('https://x.test/page.html'))
    for (const frame of pane.findAll('iframe')) {
      if (frame.attributes('srcdoc') !== undefined) expect(frame.attributes('sandbox')).not.toContain('allow-same-origin')
    }
    expect(pane.findAll('iframe[srcdoc]')).toHaveLength(1)
  })

  it.each([
    ['markdown', 'file:///C:/a/readme.md', '# Hi\n<script>alert(1)</script>\n<img src=x onerror=alert(2)>\n[x](javascript:alert(3))'],
    ['code', 'file:///C:/a/app.ts', 'const a = "<script>alert(1)</script>"'],
  ])('renders a %s file without anything active', async (kind, url, text) => {
    installBridge(new FakeBridge(localAnswer(kind === 'markdown' ? 'markdown' : 'text', text)))
    const { pane } = await mountPane((preview) => preview.openUrl(url))
    expect(pane.find('.preview-pill').text()).toBe(kind)
    expect(pane.find('script, iframe').exists()).toBe(false)
    expect(pane.find('[onerror]').exists()).toBe(false)
    expect(pane.find('a[href^="javascript"]').exists()).toBe(false)
  })

  it('shows a user message as plain text and an assistant message as markdown', async () => {
    const { pane, preview } = await mountPane((store) =>
      store.showChatMessageFullText({ role: 'user', text: '**not bold** <b>x</b>', listText: '…' }),
    )
    expect(pane.find('pre.preview-plain').text()).toBe('**not bold** <b>x</b>')
    expect(pane.find('.preview-pill').text()).toBe('chat-txt')
    preview.showChatMessageFullText({ role: 'assistant', text: '**bold** see https://x.test/a', listText: '…' })
    await flushPromises()
    expect(pane.find('.preview-markdown strong').text()).toBe('bold')
    expect(pane.find('.preview-pill').text()).toBe('chat-md')
  })

  it('opens a link of rendered markdown outside the page', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const { pane } = await mountPane((store) =>
      store.showChatMessageFullText({ role: 'assistant', text: '[docs](https://x.test/docs)', listText: '…' }),
    )
    const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 })
    pane.find('.preview-markdown a').element.dispatchEvent(click)
    await flushPromises()
    expect(click.defaultPrevented).toBe(true)
    expect(open).toHaveBeenCalledWith('https://x.test/docs', '_blank', 'noopener,noreferrer')
  })
})

describe('kinds and failures', () => {
  it('frames an https Office document in the online viewer and explains other ones', async () => {
    const { pane, preview } = await mountPane((store) => store.openUrl('https://x.test/plan.docx'))
    expect(pane.find('iframe').attributes('src')).toContain('/op/embed.aspx?src=https%3A%2F%2Fx.test%2Fplan.docx')
    await preview.openUrl('http://intranet.test/plan.docx')
    await flushPromises()
    expect(pane.find('iframe').exists()).toBe(false)
    expect(pane.text()).toContain('cannot be previewed directly in the browser')
    expect(buttons(pane)).toContain('Try to open anyway')
  })

  it('offers LibreOffice help for a conversion failure', async () => {
    installBridge(new FakeBridge(() => ({ ok: false, error: '未找到 LibreOffice。请安装 LibreOffice，或设置环境变量 LIBREOFFICE_PATH 指向 soffice.exe' })))
    const { pane } = await mountPane((preview) => preview.openUrl('file:///C:/a/deck.pptx'))
    expect(pane.find('.preview-error').text()).toContain('未找到 LibreOffice')
    expect(buttons(pane)).toEqual(
      expect.arrayContaining(['Install guide & download…', 'Open official site', 'Re-check and preview', 'Open with system app']),
    )
  })

  it('shows a command that is not there yet as the failure, with the system application as a way out', async () => {
    installBridge(
      new FakeBridge(() => {
        throw 'Command preview_open_local is not available in this build'
      }),
    )
    const { pane } = await mountPane((preview) => preview.openUrl('file:///C:/a/notes.txt'))
    expect(pane.find('.preview-error').text()).toBe('Command preview_open_local is not available in this build')
    expect(buttons(pane)).not.toContain('Re-check and preview')
    expect(buttons(pane)).toContain('Open with system app')
  })

  it('shows the text fetch error with a way to open the address', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 403 })))
    const { pane } = await mountPane((preview) => preview.openUrl('https://x.test/a.md'))
    expect(pane.find('.preview-error').text()).toBe('Failed to load text (HTTP 403)')
    expect(buttons(pane).filter((label) => label === 'Open in new window')).toHaveLength(2)
  })

  it('shows the hint when empty, with the file dialog only in the application', async () => {
    const { pane } = await mountPane()
    expect(pane.find('.preview-hint strong').exists()).toBe(true)
    expect(buttons(pane)).toEqual([])
    wrapper!.unmount()
    installBridge(new FakeBridge(() => null))
    const desktop = await mountPane()
    expect(buttons(desktop.pane)).toEqual(['Pick local file…'])
  })

  it('saves an embedded image and reports a failed save', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    installBridge(new FakeBridge(() => ({ ok: false, errorKey: 'saveBase64DecodeFailed', detail: 'bad', error: 'x' })))
    const { pane } = await mountPane((preview) => {
      preview.tryOpenEmbeddedDataImageFromText(`data:image/png;base64,${'QUFB'.repeat(8)}`)
    })
    expect(pane.find('img.preview-image').exists()).toBe(true)
    await pane.findAll('button').find((button) => button.text() === 'Save as…')!.trigger('click')
    await flushPromises()
    expect(alert).toHaveBeenCalledOnce()
    expect(alert.mock.calls[0]![0]).not.toBe('')
  })
})
