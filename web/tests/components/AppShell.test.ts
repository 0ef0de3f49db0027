import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import AppShell from '../../src/components/AppShell.vue'
import { i18n } from '../../src/i18n'
import { BROWSER_CONNECT_DELAY_MS } from '../../src/lib/frameStartup'
import { scheduleGatewayConnect, useGatewayStore } from '../../src/stores/gateway'
import { useLocalSettingsStore } from '../../src/stores/localSettings'
import { useSessionStore } from '../../src/stores/session'
import { useSessionSwitchStore } from '../../src/stores/connected/sessionSwitch'
import { settleAsyncComponents } from '../support/asyncComponents'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { freshPinia, mountInApp } from '../support/frame'
import { loadConnectionCode } from '../support/connectedCode'

vi.mock('../../src/stores/gateway', async (original) => ({
  ...(await original<typeof import('../../src/stores/gateway')>()),
  scheduleGatewayConnect: vi.fn(),
}))

const INSTALLED = { openclawDirExists: true, openclawConfigState: 'ok', controlUiAllowedOriginsMerged: false }

let wrapper: VueWrapper | undefined

function desktop(answers: Record<string, unknown> = {}): FakeBridge {
  return installBridge(
    new FakeBridge((key) => {
      if (key in answers) {
        const answer = answers[key]
        return typeof answer === 'function' ? answer() : answer
      }
      return null
    }),
  )
}

async function mountShell(slots: Record<string, string> = {}) {
  const pinia = freshPinia()
  const gateway = useGatewayStore()
  gateway.connect = vi.fn(async () => {})
  gateway.disconnect = vi.fn()
  const session = useSessionStore()
  wrapper = mountInApp(AppShell, pinia, { slots })
  await flushPromises()
  return { gateway, session, shell: wrapper, localSettings: useLocalSettingsStore() }
}

/** A link somewhere on the page, as a message would show it. */
function pageLink(href?: string): HTMLAnchorElement {
  const link = document.createElement('a')
  link.className = 'out'
  if (href !== undefined) link.href = href
  link.textContent = 'x'
  document.body.append(link)
  return link
}

function bannerTexts(): string[] {
  return wrapper?.findAll('[role=status]').map((banner) => banner.text()) ?? []
}

/** Whether the frame took the click; the click is then stopped so that jsdom does not try to navigate. */
function frameTookClick(link: Element): boolean {
  let taken = false
  const seen = (event: Event) => {
    taken = event.defaultPrevented
    event.preventDefault()
  }
  window.addEventListener('click', seen)
  link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }))
  window.removeEventListener('click', seen)
  return taken
}

function press(init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { ...init, cancelable: true })
  window.dispatchEvent(event)
  return event
}

// The session actions load the connected code first; loaded once, they run within a flush.
beforeAll(loadConnectionCode)

beforeEach(() => {
  localStorage.clear()
  i18n.global.locale.value = 'zh'
  vi.mocked(scheduleGatewayConnect).mockClear()
})

afterEach(() => {
  document.querySelectorAll('a.out').forEach((link) => link.remove())
  wrapper?.unmount()
  wrapper = undefined
  removeBridge()
  vi.useRealTimers()
})

describe('start-up in a browser', () => {
  it('connects shortly after the first render, with no banner, and mounts the tool sidebar slot', async () => {
    vi.useFakeTimers()
    const { gateway, shell } = await mountShell({ 'tool-sidebar': '<i class="tool-sidebar" />' })
    expect(gateway.connect).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(BROWSER_CONNECT_DELAY_MS)
    expect(gateway.connect).toHaveBeenCalledOnce()
    expect(bannerTexts()).toEqual([])
    expect(shell.find('.main-area > .tool-sidebar').exists()).toBe(true)
  })

  it('lets link clicks through', async () => {
    await mountShell()
    expect(frameTookClick(pageLink('https://example.com'))).toBe(false)
  })
})

describe('start-up in the desktop app', () => {
  it('schedules the connection when the gateway is installed and set up', async () => {
    localStorage.setItem('tolvane_first_run_model_complete', '1')
    const bridge = desktop({ get_open_claw_setup_status: INSTALLED })
    const { gateway } = await mountShell()

    expect(scheduleGatewayConnect).toHaveBeenCalledWith(gateway)
    expect(bannerTexts()).toEqual([])
    expect(bridge.keys()).not.toContain('restart_open_claw_gateway')
  })

  it('restarts the gateway first when its allowed origins were just extended', async () => {
    localStorage.setItem('tolvane_first_run_model_complete', '1')
    vi.useFakeTimers()
    const bridge = desktop({
      get_open_claw_setup_status: { ...INSTALLED, controlUiAllowedOriginsMerged: true },
      restart_open_claw_gateway: { ok: true },
    })
    const { gateway } = await mountShell()
    expect(bridge.keys()).toContain('restart_open_claw_gateway')
    expect(gateway.disconnect).toHaveBeenCalled()
    expect(scheduleGatewayConnect).not.toHaveBeenCalled()

    await vi.advanceTimersByTimeAsync(1_800)
    expect(scheduleGatewayConnect).toHaveBeenCalledOnce()
  })

  it('leaves a missing gateway to the first-run wizard', async () => {
    desktop({ get_open_claw_setup_status: { openclawDirExists: false, openclawConfigState: 'missing' } })
    const { gateway } = await mountShell()
    expect(scheduleGatewayConnect).not.toHaveBeenCalled()
    expect(gateway.connect).not.toHaveBeenCalled()
    expect(bannerTexts()).toEqual([])
  })
})

describe('set-up banners', () => {
  it('marks the set-up complete instead of reminding when a primary model is configured', async () => {
    const bridge = desktop({
      get_open_claw_setup_status: INSTALLED,
      read_open_claw_model_config: { ok: true, model: { primary: 'zai/glm-5' } },
    })
    await mountShell()
    expect(bannerTexts()).toEqual([])
    expect(bridge.calls).toContainEqual({
      key: 'tolvane_kv_set',
      args: { key: 'tolvane_first_run_model_complete', value: '1' },
    })
  })

  it('reminds until "remind me later", which snoozes the reminder', async () => {
    const bridge = desktop({
      get_open_claw_setup_status: INSTALLED,
      read_open_claw_model_config: { ok: true, model: {} },
    })
    await mountShell()
    expect(bannerTexts()).toEqual([expect.stringContaining('首次引导尚未完成')])

    await wrapper?.get('[role=status] .lc-btn-ghost').trigger('click')
    expect(bannerTexts()).toEqual([])
    const snooze = bridge.calls.find((call) => call.args.key === 'tolvane_model_wizard_snooze_until')
    expect(Number(snooze?.args.value)).toBeGreaterThan(Date.now() + 86_000_000)
  })

  it('hands the set-up back to the wizard on "continue"', async () => {
    desktop({ get_open_claw_setup_status: INSTALLED })
    await mountShell()
    const recheck = vi.fn()
    window.addEventListener('tolvane-first-run-recheck', recheck)

    await wrapper?.get('[role=status] .lc-btn-primary').trigger('click')
    expect(recheck).toHaveBeenCalledOnce()
    expect(bannerTexts()).toEqual([])
    window.removeEventListener('tolvane-first-run-recheck', recheck)
  })

  it('re-evaluates when the wizard reports a finished check', async () => {
    const status = { ...INSTALLED, openclawDirExists: false }
    desktop({ get_open_claw_setup_status: () => status })
    await mountShell()
    expect(bannerTexts()).toEqual([])

    status.openclawDirExists = true
    window.dispatchEvent(new Event('tolvane-first-run-status-changed'))
    await flushPromises()
    expect(bannerTexts()).toHaveLength(1)
  })

  it('shows the deferred-model banner while the model set-up is deferred', async () => {
    localStorage.setItem('tolvane_model_config_deferred', '1')
    localStorage.setItem('tolvane_first_run_model_complete', '1')
    const bridge = desktop({ get_open_claw_setup_status: INSTALLED })
    const { localSettings } = await mountShell()
    expect(bannerTexts()).toEqual([expect.stringContaining('您已选择稍后配置对话模型')])

    await wrapper?.get('[role=status] .lc-btn-primary').trigger('click')
    expect(localSettings.visible).toBe(true)
    expect(localSettings.initialTab).toBe('providers')

    localStorage.removeItem('tolvane_model_config_deferred')
    await wrapper?.get('[role=status] .lc-btn-ghost').trigger('click')
    expect(bridge.calls).toContainEqual({ key: 'tolvane_kv_remove', args: { key: 'tolvane_model_config_deferred' } })
    expect(bannerTexts()).toEqual([])
  })
})

describe('tray actions', () => {
  it.each(['new_chat', 'open_settings', 'check_update', 'quit', ''])('handles %j', async (item) => {
    const bridge = desktop({ get_open_claw_setup_status: INSTALLED })
    const { session, localSettings } = await mountShell()
    const checkUpdate = vi.fn()
    window.addEventListener('tolvane-check-app-update', checkUpdate)

    bridge.emit('tolvane-tray-action', item)
    await flushPromises()

    // A new chat is a session key the gateway does not list yet.
    if (item === 'new_chat') expect(session.activeSessionKey).toMatch(/^agent:main:[0-9a-f-]{36}$/)
    else expect(session.activeSessionKey).toBeNull()
    expect(localSettings.visible).toBe(item === 'open_settings')
    expect(localSettings.initialTab).toBe('gateway')
    expect(checkUpdate).toHaveBeenCalledTimes(item === 'check_update' ? 1 : 0)
    window.removeEventListener('tolvane-check-app-update', checkUpdate)
  })

  it('stops listening when the frame goes away', async () => {
    const bridge = desktop({ get_open_claw_setup_status: INSTALLED })
    await mountShell()
    wrapper?.unmount()
    wrapper = undefined
    expect(bridge.listeners.get('tolvane-tray-action')?.size ?? 0).toBe(0)
  })
})

describe('keyboard', () => {
  it('toggles the tool sidebar with Ctrl+Alt+L', async () => {
    await mountShell()
    const toggle = vi.fn()
    window.addEventListener('tolvane-toggle-tool-sidebar', toggle)
    const event = press({ key: 'l', code: 'KeyL', ctrlKey: true, altKey: true })
    expect(toggle).toHaveBeenCalledOnce()
    expect(event.defaultPrevented).toBe(true)
    window.removeEventListener('tolvane-toggle-tool-sidebar', toggle)
  })

  it('steps through the sessions with Ctrl+Tab and Ctrl+Shift+Tab', async () => {
    const { session } = await mountShell()
    session.sessions = [{ key: 'a' }, { key: 'b' }, { key: 'c' }]
    session.activeSessionKey = 'gone'

    const seen: Array<string | null> = []
    for (const shiftKey of [false, true, true]) {
      expect(press({ key: 'Tab', ctrlKey: true, shiftKey }).defaultPrevented).toBe(true)
      await flushPromises()
      seen.push(session.activeSessionKey)
    }
    expect(seen).toEqual(['b', 'a', 'c'])
  })

  it('does nothing with Ctrl+Tab when there is only one session', async () => {
    const { session } = await mountShell()
    session.sessions = [{ key: 'agent:main:main' }]
    session.activeSessionKey = 'agent:main:main'
    const select = vi.spyOn(useSessionSwitchStore(), 'selectSession')
    press({ key: 'Tab', ctrlKey: true })
    await flushPromises()
    expect(session.activeSessionKey).toBe('agent:main:main')
    expect(select).not.toHaveBeenCalled()
  })
})

describe('links inside the desktop app', () => {
  function clickLink(href: string): boolean {
    const link = document.querySelector('a.out') ?? pageLink()
    link.setAttribute('href', href)
    return frameTookClick(link)
  }

  it('opens another site in the browser and keeps the page', async () => {
    const bridge = desktop({ get_open_claw_setup_status: INSTALLED, shell_open_external_url: { ok: true } })
    await mountShell()

    expect(clickLink('https://example.com/doc')).toBe(true)
    expect(bridge.calls).toContainEqual({ key: 'shell_open_external_url', args: { url: 'https://example.com/doc' } })
    expect(clickLink(`${window.location.origin}/about`)).toBe(false)
  })

  it('tells the user when the browser cannot be opened', async () => {
    desktop({ get_open_claw_setup_status: INSTALLED, shell_open_external_url: { ok: false, error: 'no handler' } })
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    await mountShell()

    expect(clickLink('https://example.com')).toBe(true)
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('打开外链失败，请稍后重试。')
  })
})

describe('conversation column', () => {
  it('shows the session list state and the active session token usage', async () => {
    const { session, shell } = await mountShell()
    session.sessions = [{ key: 'agent:main:main', inputTokens: 1_234, outputTokens: 2_500_000 }]
    session.activeSessionKey = 'agent:main:main'
    session.loading = true
    session.error = '会话列表格式异常：root: x'
    await flushPromises()

    expect(shell.get('.token-usage').text().replace(/\s+/g, ' ')).toBe('↑1.2k ↓2.5M')
    expect(shell.get('.token-usage').attributes('title')).toBe(
      '本次会话累计 token 用量（来自 Gateway sessions.list）',
    )
    expect(shell.get('.session-loading').text()).toBe('加载中…')
    expect(shell.get('.session-error').text()).toBe('会话列表格式异常：root: x')
  })

  it('opens and closes the history dialog, Escape included, and switches to the session picked there', async () => {
    const { session, shell } = await mountShell()
    const rows = [{ key: 'agent:main:main' }, { key: 'agent:x:y', label: 'Elsewhere' }]
    session.sessions = rows
    session.allSessions = rows
    session.activeSessionKey = 'agent:main:main'
    await flushPromises()
    const historyButton = () => shell.findAll('.session-bar button').find((b) => b.text() === '历史')!
    const dialog = () => document.querySelector('.history-dialog')

    await historyButton().trigger('click')
    await settleAsyncComponents()
    expect(dialog()).not.toBeNull()
    press({ key: 'Escape' })
    await flushPromises()
    expect(dialog()).toBeNull()

    await historyButton().trigger('click')
    const pick = [...document.querySelectorAll<HTMLButtonElement>('.history-row')].find((row) =>
      row.textContent?.includes('agent:x:y'),
    )!
    pick.click()
    await flushPromises()
    expect(dialog()).toBeNull()
    expect(session.activeSessionKey).toBe('agent:x:y')
  })
})
