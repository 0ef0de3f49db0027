import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import WindowButtons from '../../../src/components/header/WindowButtons.vue'
import { i18n } from '../../../src/i18n'
import { FakeBridge, installBridge, removeBridge } from '../../support/fakeBridge'

afterEach(() => {
  removeBridge()
  i18n.global.locale.value = 'zh'
})

function desktopBridge(state = { maximized: false }): FakeBridge {
  return installBridge(
    new FakeBridge((key) => {
      if (key === 'plugin:window|is_maximized') return state.maximized
      if (key === 'plugin:window|toggle_maximize') state.maximized = !state.maximized
      return null
    }),
  )
}

async function mountBar() {
  const wrapper = mount(WindowButtons, { global: { plugins: [i18n] } })
  await flushPromises()
  return wrapper
}

describe('WindowButtons', () => {
  it('keeps the fixed tooltips and names the buttons in the UI language', async () => {
    desktopBridge()
    i18n.global.locale.value = 'en'
    const wrapper = await mountBar()
    const buttons = wrapper.findAll('button')
    expect(buttons.map((b) => b.attributes('aria-label'))).toEqual(['Minimize', 'Maximize', 'Close'])
    expect(buttons.map((b) => b.attributes('title'))).toEqual(['最小化', '最大化', '关闭'])
  })

  it.each([
    ['minimize', 'plugin:window|minimize'],
    ['close', 'plugin:window|close'],
  ])('%s button calls %s', async (action, key) => {
    const bridge = desktopBridge()
    const wrapper = await mountBar()
    bridge.calls.length = 0

    await wrapper.get(`[data-action=${action}]`).trigger('click')
    await flushPromises()

    expect(bridge.keys()).toEqual([key])
  })

  it('toggles maximize, then re-reads the state and relabels the button', async () => {
    const bridge = desktopBridge()
    const wrapper = await mountBar()
    const button = wrapper.get('[data-action=maximize]')
    expect(button.attributes('aria-label')).toBe('最大化')
    bridge.calls.length = 0

    await button.trigger('click')
    await flushPromises()

    expect(bridge.keys()).toEqual(['plugin:window|toggle_maximize', 'plugin:window|is_maximized'])
    expect(button.attributes('aria-label')).toBe('还原')
    expect(button.attributes('title')).toBe('还原')
  })

  it('re-reads the maximized state on every resize and stops listening when unmounted', async () => {
    const state = { maximized: false }
    const bridge = desktopBridge(state)
    const wrapper = await mountBar()

    state.maximized = true
    bridge.emit('tolvane-window-resized', { width: 1920, height: 1080 })
    await flushPromises()
    expect(wrapper.get('[data-action=maximize]').attributes('aria-label')).toBe('还原')

    wrapper.unmount()
    expect(bridge.unlistenCount).toBe(1)
  })

  it('keeps working when a window operation fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    installBridge(
      new FakeBridge((key) => {
        if (key === 'plugin:window|minimize') throw 'Command plugin:window|minimize not found'
        return false
      }),
    )
    const wrapper = await mountBar()

    await wrapper.get('[data-action=minimize]').trigger('click')
    await flushPromises()

    expect(warn).toHaveBeenCalledWith('[tolvane] window operation failed:', 'Command plugin:window|minimize not found')
  })
})
