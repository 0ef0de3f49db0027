import { afterEach, describe, expect, it, vi } from 'vitest'
import * as appWindow from '../../src/lib/window'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'

afterEach(removeBridge)

describe('window operations', () => {
  it.each([
    ['minimize', () => appWindow.minimize(), 'plugin:window|minimize', {}],
    ['toggleMaximize', () => appWindow.toggleMaximize(), 'plugin:window|toggle_maximize', {}],
    ['close', () => appWindow.close(), 'plugin:window|close', {}],
    ['setTheme dark', () => appWindow.setTheme('dark'), 'plugin:window|set_theme', { theme: 'dark' }],
    ['setTheme system', () => appWindow.setTheme(null), 'plugin:window|set_theme', { theme: null }],
    ['setSize', () => appWindow.setSize(570, 920), 'plugin:window|set_size', { width: 570, height: 920 }],
    ['innerSize', () => appWindow.innerSize(), 'plugin:window|inner_size', {}],
  ])('%s calls its built-in operation', async (_name, call, key, args) => {
    const bridge = installBridge(new FakeBridge())
    await call()
    expect(bridge.calls).toEqual([{ key, args }])
  })

  it.each([
    [true, true],
    [false, false],
    [null, false],
    ['true', false],
  ])('isMaximized reads %j as %s', async (answer, expected) => {
    installBridge(new FakeBridge(() => answer))
    await expect(appWindow.isMaximized()).resolves.toBe(expected)
  })

  it('hands the resized payload to the handler', async () => {
    const bridge = installBridge(new FakeBridge())
    const handler = vi.fn()
    await appWindow.onResized(handler)
    bridge.emit(appWindow.WINDOW_RESIZED_EVENT, { width: 1140, height: 1840 })
    expect(handler).toHaveBeenCalledWith({ width: 1140, height: 1840 })
  })
})
