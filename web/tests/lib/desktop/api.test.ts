import { afterEach, describe, expect, it } from 'vitest'
import { invokeCommand, type CommandArgs } from '../../../src/lib/desktop/commands'
import { FakeBridge, installBridge, removeBridge } from '../../support/fakeBridge'

afterEach(removeBridge)

describe('desktop calls', () => {
  it('are absent in a plain browser, where a command rejects with the missing bridge', async () => {
    await expect(invokeCommand('tolvane_kv_get', { key: 'k' })).rejects.toBe('desktop bridge not available: tolvane_kv_get')
  })

  it('leave members without a value out', async () => {
    const bridge = installBridge(new FakeBridge())
    // A member read from outside the typed code may still be undefined at run time.
    const args = { wsUrl: 'ws://127.0.0.1:18789', token: undefined, password: 'p' } as unknown as CommandArgs<'gateway_tunnel_open'>
    await invokeCommand('gateway_tunnel_open', args)
    await invokeCommand('shell_copy_local_file_for_share', { fileUrl: 'file:///a.txt' })
    expect(bridge.calls).toEqual([
      { key: 'gateway_tunnel_open', args: { wsUrl: 'ws://127.0.0.1:18789', password: 'p' } },
      { key: 'shell_copy_local_file_for_share', args: { fileUrl: 'file:///a.txt' } },
    ])
  })

  it('hand results and rejections back unchanged (a rejection stays a text)', async () => {
    installBridge(
      new FakeBridge((key) => {
        if (key === 'tolvane_kv_set') throw 'KV_KEY_NOT_ALLOWED'
        return { ok: false, error: 'x', errorKey: 'shellExternalScheme' }
      }),
    )
    await expect(invokeCommand('shell_open_external_url', { url: 'ftp://x' })).resolves.toEqual({
      ok: false,
      error: 'x',
      errorKey: 'shellExternalScheme',
    })
    await expect(invokeCommand('tolvane_kv_set', { key: 'k', value: 'v' })).rejects.toBe('KV_KEY_NOT_ALLOWED')
  })
})
