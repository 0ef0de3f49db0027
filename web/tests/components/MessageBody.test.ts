import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import MessageBody from '../../src/components/MessageBody.vue'
import { i18n } from '../../src/i18n'
import { usePreviewStore } from '../../src/stores/preview'
import { settleAsyncComponents } from '../support/asyncComponents'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { freshPinia, mountInApp } from '../support/frame'

let wrapper: VueWrapper | undefined

async function mountBody(text: string) {
  const pinia = freshPinia()
  const preview = usePreviewStore()
  const openUrl = vi.spyOn(preview, 'openUrl').mockResolvedValue()
  const openImage = vi.spyOn(preview, 'tryOpenEmbeddedDataImageFromText').mockReturnValue(true)
  // A row around the body: its clicks must not reach the row.
  const rowClicks = vi.fn()
  wrapper = mountInApp(MessageBody, pinia, { props: { text }, attrs: { onClick: rowClicks } })
  await flushPromises()
  return { body: wrapper, openUrl, openImage, rowClicks }
}

function menuItems(): string[] {
  return [...document.querySelectorAll('[role=menuitem]')].map((item) => item.textContent?.trim() ?? '')
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeBridge()
  document.body.innerHTML = ''
})

describe('message text', () => {
  it.each([
    '<script>window.hacked = 1</script>',
    '<img src=x onerror="window.hacked = 1">',
    '[x](javascript:alert(1)) <a href="javascript:alert(1)">y</a>',
  ])('shows markup as text: %s', async (text) => {
    const { body } = await mountBody(text)
    expect(body.text()).toBe(text)
    expect(body.find('script, a, iframe').exists()).toBe(false)
    expect(body.findAll('img')).toHaveLength(0)
    expect(body.findAll('.link-chip')).toHaveLength(0)
  })

  it('turns links and paths into chips that open the preview, not the row', async () => {
    const { body, openUrl, rowClicks } = await mountBody('see C:\\out\\report.pdf. and https://x.test/a/guide')
    const chips = body.findAll('.link-chip')
    expect(chips.map((chip) => chip.text())).toEqual(['report.pdf', 'guide'])
    expect(chips[0]!.attributes('title')).toBe('file:///C:/out/report.pdf')
    await chips[0]!.trigger('click')
    expect(openUrl).toHaveBeenCalledWith('file:///C:/out/report.pdf', 'report.pdf')
    expect(rowClicks).not.toHaveBeenCalled()
    expect(body.text()).toContain('. and')
  })

  it('shows images inline, opens data images with their save button, and falls back to a chip', async () => {
    const data = `data:image/png;base64,${'A'.repeat(30)}`
    const { body, openUrl, openImage } = await mountBody(`pic https://x.test/p.png and ${data}`)
    const images = body.findAll('.inline-image img')
    expect(images.map((image) => image.attributes('src'))).toEqual(['https://x.test/p.png', data])
    expect(body.findAll('.inline-image-caption')[0]!.text()).toBe('Click to enlarge')
    await images[1]!.trigger('click')
    expect(openImage).toHaveBeenCalledWith(data)
    await body.findAll('.inline-image-caption')[0]!.trigger('click')
    expect(openUrl).toHaveBeenCalledWith('https://x.test/p.png', 'p.png')
    await images[0]!.trigger('error')
    expect(body.findAll('.inline-image img')).toHaveLength(1)
    expect(body.find('.link-chip').text()).toBe('p.png')
  })

  it('makes an inline image a button named by its label', async () => {
    const { body, openUrl } = await mountBody('pic https://x.test/chart.png')
    const image = body.find('button.inline-image')
    expect(image.find('img').attributes('alt')).toBe('chart.png')
    expect(image.text()).toBe('Click to enlarge')
    ;(image.element as HTMLButtonElement).click()
    expect(openUrl).toHaveBeenCalledWith('https://x.test/chart.png', 'chart.png')
  })

  it.each([
    ['Arabic', 'مرحبا بالعالم'],
    ['Hebrew', 'שלום עולם https://x.test/a'],
    ['English', 'hello world'],
  ])('lets each line take its direction from its own text (%s)', async (_name, line) => {
    const { body } = await mountBody(`hello\n${line}\n\nend`)
    const lines = body.findAll('.body-line')
    expect(lines.map((block) => block.attributes('dir'))).toEqual(['auto', 'auto', 'auto', 'auto'])
    expect(lines[1]!.text()).toContain(line.split(' ')[0])
  })
})

describe('link menu', () => {
  it('offers only copying in a browser, and reports a clipboard failure', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) },
    })
    const { body } = await mountBody('file:///C:/a.txt')
    await body.find('.link-chip').trigger('contextmenu', { clientX: 5000, clientY: 5000 })
    await settleAsyncComponents()
    expect(menuItems()).toEqual(['Copy Link'])
    const menu = document.querySelector<HTMLElement>('.link-menu')!
    expect(parseFloat(menu.style.left)).toBe(window.innerWidth - 226)
    expect(parseFloat(menu.style.top)).toBe(window.innerHeight - 182)
    ;(document.querySelector('[role=menuitem]') as HTMLElement).click()
    await flushPromises()
    expect(document.querySelector('.link-menu')).toBeNull()
    expect(alert).toHaveBeenCalledWith('Unable to write to clipboard')
  })

  it('offers the local-file actions in the application and shows their failures', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    const bridge = installBridge(
      new FakeBridge((key) => {
        if (key === 'shell_prepare_email_with_local_file') throw 'Command shell_prepare_email_with_local_file is not available in this build'
        if (key === 'file_save_copy_as') return { ok: false, error: '路径不存在或不是文件' }
        return { ok: true }
      }),
    )
    const { body } = await mountBody('[report](file:///C:/r.docx)')
    const open = async () => {
      await body.find('.link-chip').trigger('contextmenu', { clientX: 10, clientY: 10 })
      await settleAsyncComponents()
      return [...document.querySelectorAll<HTMLElement>('[role=menuitem]')]
    }
    expect((await open()).map((item) => item.textContent?.trim())).toEqual([
      'Save As…',
      'Open with System App',
      'Email',
      'Share',
      'Copy Link',
    ])
    ;(await open())[0]!.click()
    await flushPromises()
    expect(alert).toHaveBeenLastCalledWith('路径不存在或不是文件')
    ;(await open())[2]!.click()
    await flushPromises()
    expect(alert).toHaveBeenLastCalledWith('Command shell_prepare_email_with_local_file is not available in this build')
    ;(await open())[3]!.click()
    await flushPromises()
    expect(bridge.calls.at(-1)).toEqual({
      key: 'shell_copy_local_file_for_share',
      args: { fileUrl: 'file:///C:/r.docx', label: 'report' },
    })
    expect(alert).toHaveBeenCalledTimes(2)
  })

  it('opens from the keyboard on the focused chip or image, moves with the arrows and gives the focus back', async () => {
    document.body.innerHTML = ''
    const { body } = await mountBody('https://x.test/a and https://x.test/keys.png')
    document.body.appendChild(body.element)
    for (const [opener, key] of [
      ['.link-chip', { key: 'F10', shiftKey: true }],
      ['.inline-image', { key: 'ContextMenu' }],
    ] as const) {
      const target = body.find<HTMLElement>(opener).element
      target.focus()
      target.dispatchEvent(new KeyboardEvent('keydown', { ...key, bubbles: true, cancelable: true }))
      await flushPromises()
      const items = [...document.querySelectorAll<HTMLElement>('[role=menuitem]')]
      expect(items.map((item) => item.textContent?.trim())).toEqual(['Copy Link'])
      expect(document.activeElement).toBe(items[0])
      const menu = document.querySelector<HTMLElement>('.link-menu')!
      menu.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }))
      expect(document.activeElement).toBe(items[0])
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
      await flushPromises()
      expect(document.querySelector('.link-menu')).toBeNull()
      expect(document.activeElement).toBe(target)
    }
  })

  it('walks the items of the application menu with the arrows, and Tab leaves it', async () => {
    installBridge(new FakeBridge(() => ({ ok: true })))
    const { body } = await mountBody('[report](file:///C:/r.docx)')
    document.body.appendChild(body.element)
    const chip = body.find<HTMLElement>('.link-chip').element
    chip.focus()
    chip.dispatchEvent(new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true, cancelable: true }))
    await flushPromises()
    const menu = document.querySelector<HTMLElement>('.link-menu')!
    const focused = () => document.activeElement?.textContent?.trim()
    const press = (key: string) => menu.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
    const seen = [focused()]
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'Home', 'End', 'ArrowDown']) {
      press(key)
      seen.push(focused())
    }
    expect(seen).toEqual(['Save As…', 'Open with System App', 'Email', 'Open with System App', 'Save As…', 'Copy Link', 'Save As…', 'Copy Link', 'Save As…'])
    press('Tab')
    await flushPromises()
    expect(document.querySelector('.link-menu')).toBeNull()
    expect(document.activeElement).toBe(chip)
  })

  it('closes on Escape and on a press outside', async () => {
    const { body } = await mountBody('https://x.test/a')
    await body.find('.link-chip').trigger('contextmenu')
    await settleAsyncComponents()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(document.querySelector('.link-menu')).toBeNull()
    await body.find('.link-chip').trigger('contextmenu')
    await settleAsyncComponents()
    document.querySelector('.link-menu-layer')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(document.querySelector('.link-menu')).toBeNull()
  })
})
