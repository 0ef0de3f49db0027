import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import AppHeader from '../../src/components/AppHeader.vue'
import { HEADER_HIDE_DELAY_MS } from '../../src/composables/useHeaderAutoHide'
import { i18n } from '../../src/i18n'
import { useGatewayStore, type GatewayStatus } from '../../src/stores/gateway'
import { useThemeStore } from '../../src/stores/theme'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { freshPinia, mountInApp } from '../support/frame'

let wrapper: VueWrapper | undefined

function mountHeader() {
  const pinia = freshPinia()
  const gateway = useGatewayStore()
  gateway.url = 'ws://127.0.0.1:18789'
  gateway.connect = vi.fn(async () => {})
  gateway.disconnect = vi.fn()
  wrapper = mountInApp(AppHeader, pinia)
  return { gateway, header: wrapper }
}

beforeEach(() => {
  localStorage.clear()
  i18n.global.locale.value = 'zh'
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  removeBridge()
  vi.useRealTimers()
})

describe('title row', () => {
  it('is the window drag region and has window buttons only inside the desktop shell', async () => {
    const { header } = mountHeader()
    expect(header.find('.header-row').attributes()).toHaveProperty('data-tolvane-drag-region')
    expect(header.find('.window-buttons').exists()).toBe(false)
    header.unmount()

    installBridge(new FakeBridge(() => false))
    const desktop = mountHeader().header
    await flushPromises()
    expect(desktop.findAll('.window-buttons button').map((b) => b.attributes('aria-label'))).toEqual([
      '最小化',
      '最大化',
      '关闭',
    ])
  })

  it.each([
    ['connected', 'conn-led--ok', 'true', '网关已连接，', '已连接网关，点击断开', '状态：已连接'],
    ['connecting', 'conn-led--pending', 'true', '正在连接网关，', '正在连接，点击取消', '状态：正在连接…'],
    ['error', 'conn-led--bad', 'false', '网关连接异常，', '连接异常，点击重连', '状态：连接异常'],
    ['disconnected', 'conn-led--bad', 'false', '网关未连接，', '未连接，点击连接', '状态：未连接'],
  ] as const)('shows the %s connection', async (status, lampClass, checked, lampPrefix, switchLabel, lampStatus) => {
    const { gateway, header } = mountHeader()
    gateway.status = status as GatewayStatus
    await flushPromises()

    const lamp = header.get('.conn-led')
    expect(lamp.classes()).toContain(lampClass)
    expect(lamp.attributes('aria-label')).toBe(`${lampPrefix}ws://127.0.0.1:18789`)
    expect(lamp.attributes('title')).toBe(`ws://127.0.0.1:18789\n${lampStatus}`)
    const toggle = header.get('[role=switch]')
    expect(toggle.attributes('aria-checked')).toBe(checked)
    expect(toggle.attributes('aria-label')).toBe(switchLabel)
  })

  it.each([
    ['connected', 'disconnect'],
    ['connecting', 'disconnect'],
    ['error', 'connect'],
    ['disconnected', 'connect'],
  ] as const)('the switch, while %s, calls %s', async (status, action) => {
    const { gateway, header } = mountHeader()
    gateway.status = status
    await flushPromises()
    await header.get('[role=switch]').trigger('click')
    expect(gateway[action]).toHaveBeenCalledOnce()
  })

  it('flips the theme and names the other one', async () => {
    localStorage.setItem('tolvane_theme', 'dark')
    const { header } = mountHeader()
    const button = header.get('.theme-btn')
    expect(button.attributes('aria-label')).toBe('切换到日间模式')

    await button.trigger('click')
    expect(useThemeStore().mode).toBe('light')
    expect(button.attributes('aria-label')).toBe('切换到夜间模式')
  })

  it('switches the language, every text with it, and tells the native side', async () => {
    const bridge = installBridge(new FakeBridge(() => null))
    const { gateway, header } = mountHeader()
    gateway.status = 'disconnected'
    await flushPromises()
    const button = header.get('.lang-btn')
    expect(button.text()).toBe('中')
    expect(button.attributes('aria-label')).toBe('Switch to English')
    bridge.calls.length = 0

    await button.trigger('click')
    expect(button.text()).toBe('En')
    expect(button.attributes('aria-label')).toBe('切换到中文')
    expect(header.get('[role=switch]').attributes('aria-label')).toBe('Disconnected — click to connect')
    expect(localStorage.getItem('tolvane-locale')).toBe('en')
    expect(document.documentElement.lang).toBe('en')
    expect(bridge.calls).toContainEqual({ key: 'tolvane_set_app_locale', args: { locale: 'en' } })
  })
})

describe('auto-hide', () => {
  function hidden(): boolean {
    return wrapper?.get('header').classes().includes('app-header--hidden') ?? false
  }

  it('hides after mounting and comes back at the top edge', async () => {
    vi.useFakeTimers()
    mountHeader().gateway.status = 'connected'
    expect(hidden()).toBe(false)
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS)
    expect(hidden()).toBe(true)

    document.dispatchEvent(new MouseEvent('mousemove', { clientY: 20 }))
    await flushPromises()
    expect(hidden()).toBe(true)
    document.dispatchEvent(new MouseEvent('mousemove', { clientY: 8 }))
    await flushPromises()
    expect(hidden()).toBe(false)

    await wrapper?.get('header').trigger('mouseleave')
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS - 1)
    expect(hidden()).toBe(false)
    await wrapper?.get('header').trigger('mouseenter')
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS)
    expect(hidden()).toBe(false)
  })

  it('stays while a gateway error is shown, and shows at once when one appears', async () => {
    vi.useFakeTimers()
    const { gateway } = mountHeader()
    gateway.status = 'connected'
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS)
    expect(hidden()).toBe(true)

    gateway.lastError = '已断开（1006）'
    await flushPromises()
    expect(hidden()).toBe(false)
    expect(wrapper?.get('[role=alert]').text()).toContain('已断开（1006）')

    await wrapper?.get('header').trigger('mouseleave')
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS * 3)
    expect(hidden()).toBe(false)
  })

  it('shows on keyboard focus and stays while focus moves among its buttons', async () => {
    vi.useFakeTimers()
    const { gateway, header } = mountHeader()
    gateway.status = 'connected'
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS)
    expect(hidden()).toBe(true)

    const bar = header.get('header')
    const lang = header.get('.lang-btn').element
    await bar.trigger('focusin')
    expect(hidden()).toBe(false)
    await bar.trigger('focusout', { relatedTarget: lang })
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS * 2)
    expect(hidden()).toBe(false)

    await bar.trigger('focusout', { relatedTarget: document.body })
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS)
    expect(hidden()).toBe(true)
  })

  it('stays while not connected, and not over the pointer once connected', async () => {
    vi.useFakeTimers()
    const { gateway, header } = mountHeader()
    for (const status of ['disconnected', 'connecting', 'error'] as const) {
      gateway.status = status
      await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS * 2)
      expect(hidden(), status).toBe(false)
    }
    await header.get('header').trigger('mouseenter')
    gateway.status = 'connected'
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS * 2)
    expect(hidden()).toBe(false)
    await header.get('header').trigger('mouseleave')
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_DELAY_MS)
    expect(hidden()).toBe(true)
  })
})

describe('message strip', () => {
  it('shows an inline message over the gateway error for six seconds', async () => {
    vi.useFakeTimers()
    const { gateway, header } = mountHeader()
    gateway.lastError = 'gateway error'
    ;(header.vm as unknown as { showInlineError(text: string): void }).showInlineError('first')
    ;(header.vm as unknown as { showInlineError(text: string): void }).showInlineError('second')
    await flushPromises()
    expect(header.get('[role=alert]').text()).toContain('second')
    expect(header.get('[role=alert]').text()).not.toContain('gateway error')

    await vi.advanceTimersByTimeAsync(6_000)
    expect(header.get('[role=alert]').text()).toContain('gateway error')
  })

  it('closes an inline message with its button', async () => {
    const { header } = mountHeader()
    ;(header.vm as unknown as { showInlineError(text: string): void }).showInlineError('oops')
    await flushPromises()
    await header.get('.msg-close').trigger('click')
    expect(header.get('[role=alert]').text()).not.toContain('oops')
  })

  it('approves the backend pairing repair and confirms it', async () => {
    const { gateway, header } = mountHeader()
    gateway.approvePendingBackendPairingRepair = vi.fn(async () => true)
    gateway.pendingBackendPairingRepair = { requestId: 'r1', clientId: 'gateway-client' }
    await flushPromises()
    expect(header.text()).toContain('检测到 OpenClaw 后端 gateway-client 正在等待配对升级批准')

    await header.get('.msg--warning button').trigger('click')
    await flushPromises()
    expect(gateway.approvePendingBackendPairingRepair).toHaveBeenCalledOnce()
    expect(header.get('[role=alert]').text()).toContain('已批准 OpenClaw 后端配对升级')
  })
})
