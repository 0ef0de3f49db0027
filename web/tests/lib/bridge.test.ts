import { afterEach, describe, expect, it, vi } from 'vitest'
import { callCommand, invoke, isDesktop, listen } from '../../src/lib/bridge'
import { textOf } from '../../src/lib/errors'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'

afterEach(removeBridge)

describe('bridge in the desktop app', () => {
  it('passes the key and arguments through and resolves with the result', async () => {
    const bridge = installBridge(new FakeBridge((key, args) => ({ key, echoed: args })))
    expect(isDesktop()).toBe(true)

    await expect(invoke('read_thing', { a: 1, b: 'x' })).resolves.toEqual({
      key: 'read_thing',
      echoed: { a: 1, b: 'x' },
    })
    await invoke('plugin:window|minimize')

    expect(bridge.calls).toEqual([
      { key: 'read_thing', args: { a: 1, b: 'x' } },
      { key: 'plugin:window|minimize', args: {} },
    ])
  })

  it.each([
    ['a plain error text', 'Command foo not allowed by ACL', 'Command foo not allowed by ACL'],
    ['an empty text', '', ''],
    ['an Error', new Error('disk full'), 'disk full'],
    ['a non-text value', { code: 7 }, '[object Object]'],
  ])('rejects with an Error carrying %s unchanged', async (_name, rejection, message) => {
    installBridge(
      new FakeBridge(() => {
        throw rejection
      }),
    )
    const failure = await invoke('foo').catch((error: unknown) => error)
    expect(failure).toBeInstanceOf(Error)
    expect(textOf(failure)).toBe(message)
  })

  it('callCommand hands the rejection back as the shell gave it and drops members without a value', async () => {
    const bridge = installBridge(
      new FakeBridge((key) => {
        if (key === 'bad') throw 'invalid args `key` for command `bad`: missing'
        return 'ok'
      }),
    )
    await expect(callCommand('good', { a: 1, b: undefined, c: null })).resolves.toBe('ok')
    await expect(callCommand('bad')).rejects.toBe('invalid args `key` for command `bad`: missing')
    expect(bridge.calls).toEqual([
      { key: 'good', args: { a: 1, c: null } },
      { key: 'bad', args: {} },
    ])
  })

  it('delivers events until unlistened, and unlistening twice removes once', async () => {
    const bridge = installBridge(new FakeBridge())
    const handler = vi.fn()

    const unlisten = await listen('tolvane-window-resized', handler)
    bridge.emit('tolvane-window-resized', { width: 800, height: 600 })
    unlisten()
    unlisten()
    bridge.emit('tolvane-window-resized', { width: 1, height: 1 })

    expect(handler.mock.calls).toEqual([[{ event: 'tolvane-window-resized', payload: { width: 800, height: 600 } }]])
    expect(bridge.unlistenCount).toBe(1)
  })

  it('swallows a failing removal in the shell', async () => {
    const api = new FakeBridge()
    api.listen = async () => () => Promise.reject(new Error('window gone'))
    installBridge(api)
    const unlisten = await listen('x', () => {})
    expect(() => unlisten()).not.toThrow()
  })
})

describe('bridge in a plain browser', () => {
  it('reports no desktop and rejects calls with a clear text', async () => {
    expect(isDesktop()).toBe(false)
    await expect(invoke('plugin:window|close')).rejects.toThrow('desktop bridge not available: plugin:window|close')
  })

  it('callCommand rejects with a text naming the command', async () => {
    await expect(callCommand('tolvane_kv_get', { key: 'x' })).rejects.toBe(
      'desktop bridge not available: tolvane_kv_get',
    )
  })

  it('listens with a no-op', async () => {
    const unlisten = await listen('anything', () => {})
    expect(() => unlisten()).not.toThrow()
  })
})
