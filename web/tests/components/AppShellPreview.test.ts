// The frame with its conversation parts mounted: the preview pane, its shortcut and the window growth.
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import AppShell from '../../src/components/AppShell.vue'
import { i18n } from '../../src/i18n'
import { connectUiText } from '../../src/lib/uiText'
import { useGatewayStore } from '../../src/stores/gateway'
import { usePreviewStore } from '../../src/stores/preview'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { freshPinia, mountInApp } from '../support/frame'
import { fakeObjectUrls } from '../support/objectUrls'

vi.mock('../../src/stores/gateway', async (original) => ({
  ...(await original<typeof import('../../src/stores/gateway')>()),
  scheduleGatewayConnect: vi.fn(),
}))

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='
const PANE_WIDTH = 450

let wrapper: VueWrapper | undefined

function desktopWindow(options: { width: number; maximized?: boolean }) {
  const size = { width: options.width, height: 800 }
  let chosen: string | null = 'file:///C:/pics/a.png'
  const bridge = installBridge(
    new FakeBridge((key, args) => {
      if (key === 'plugin:window|is_maximized') return options.maximized === true
      if (key === 'plugin:window|inner_size') return { ...size }
      if (key === 'plugin:window|set_size') {
        size.width = args.width as number
        return null
      }
      if (key === 'dialog_open_file') return chosen
      if (key === 'preview_open_local') return { ok: true, mimeType: 'image/png', base64: PNG, displayKind: 'image' }
      return null
    }),
  )
  return { bridge, size, cancelDialog: () => (chosen = null) }
}

async function mountShell() {
  const pinia = freshPinia()
  const gateway = useGatewayStore()
  gateway.connect = vi.fn(async () => {})
  wrapper = mountInApp(AppShell, pinia)
  await flushPromises()
  return { shell: wrapper, preview: usePreviewStore() }
}

// The pane's loading and the window's resizing load on first use; a test waits for them by
// condition, never by a count of rounds.
async function layoutSettles(): Promise<void> {
  for (let i = 0; i < 4; i += 1) {
    await flushPromises()
    await new Promise((resolve) => requestAnimationFrame(resolve))
    await new Promise((resolve) => setTimeout(resolve, 0))
  }
}

function pressCtrlAltP(): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: 'p', code: 'KeyP', ctrlKey: true, altKey: true, cancelable: true })
  window.dispatchEvent(event)
  return event
}

function sizeCalls(bridge: FakeBridge): unknown[] {
  return bridge.calls.filter((call) => call.key === 'plugin:window|set_size').map((call) => call.args)
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
  fakeObjectUrls()
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const width = this.classList.contains('preview-section') ? PANE_WIDTH : 0
    return { width, height: 0, top: 0, left: 0, right: width, bottom: 0, x: 0, y: 0, toJSON: () => ({}) } as DOMRect
  })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeBridge()
  connectUiText(null)
  vi.unstubAllGlobals()
})

describe('preview pane in the frame', () => {
  it('Ctrl+Alt+P picks a file to preview, then closes the pane; the window grows and shrinks back', async () => {
    const { bridge, size } = desktopWindow({ width: 900 })
    const { shell } = await mountShell()
    expect(shell.find('.preview-section').exists()).toBe(false)
    expect(pressCtrlAltP().defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(sizeCalls(bridge)).toEqual([{ width: 1350, height: 800 }]))
    expect(shell.find('.preview-section').attributes('aria-label')).toBe('File Preview')
    pressCtrlAltP()
    await vi.waitFor(() =>
      expect(sizeCalls(bridge)).toEqual([
        { width: 1350, height: 800 },
        { width: 900, height: 800 },
      ]),
    )
    expect(shell.find('.preview-section').exists()).toBe(false)
    expect(size.width).toBe(900)
  })

  it('never narrows the window below 480 and leaves a maximised window alone', async () => {
    const { bridge, size } = desktopWindow({ width: 500 })
    const { shell, preview } = await mountShell()
    await preview.openUrl('https://x.test/a.png')
    await vi.waitFor(() => expect(sizeCalls(bridge)).toHaveLength(1))
    size.width = 700
    await shell.find('.preview-close').trigger('click')
    await vi.waitFor(() => expect(sizeCalls(bridge).at(-1)).toEqual({ width: 480, height: 800 }))
    wrapper!.unmount()
    removeBridge()
    const maximised = desktopWindow({ width: 900, maximized: true })
    const again = await mountShell()
    await again.preview.openUrl('https://x.test/a.png')
    await layoutSettles()
    again.preview.clear()
    await layoutSettles()
    expect(sizeCalls(maximised.bridge)).toEqual([])
  })

  it('a cancelled dialog opens nothing, and the local-file button is there only while the pane is closed', async () => {
    const { bridge, cancelDialog } = desktopWindow({ width: 900 })
    cancelDialog()
    const { shell, preview } = await mountShell()
    const localFile = () => shell.findAll('button').find((button) => button.text() === 'Local File…')
    expect(localFile()).toBeDefined()
    pressCtrlAltP()
    await layoutSettles()
    expect(shell.find('.preview-section').exists()).toBe(false)
    await preview.openUrl('https://x.test/a.png')
    await flushPromises()
    expect(localFile()).toBeUndefined()
    expect(bridge.keys()).toContain('dialog_open_file')
  })

  it('in a browser the shortcut only closes an open pane', async () => {
    const { shell, preview } = await mountShell()
    pressCtrlAltP()
    await layoutSettles()
    expect(shell.find('.preview-section').exists()).toBe(false)
    await preview.openUrl('https://x.test/a.png')
    await flushPromises()
    expect(shell.find('.preview-section').exists()).toBe(true)
    pressCtrlAltP()
    await flushPromises()
    expect(shell.find('.preview-section').exists()).toBe(false)
  })
})
