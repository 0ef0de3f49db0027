import { afterEach, describe, expect, it, vi } from 'vitest'
import { getTolvaneDesktopApi, isTolvaneElectron, type DesktopApi } from '../../../src/lib/desktop/api'
import { FakeBridge, installBridge, removeBridge } from '../../support/fakeBridge'

afterEach(() => {
  removeBridge()
  delete window.tolvaneElectron
})

function commandApi(bridge: FakeBridge): DesktopApi {
  installBridge(bridge)
  return getTolvaneDesktopApi() as DesktopApi
}

describe('desktop API presence', () => {
  it('is absent in a plain browser', () => {
    expect(isTolvaneElectron()).toBe(false)
    expect(getTolvaneDesktopApi()).toBeUndefined()
  })

  it('is built anew from the shell marker on every call', () => {
    installBridge(new FakeBridge())
    const first = getTolvaneDesktopApi()
    const second = getTolvaneDesktopApi()
    expect(isTolvaneElectron()).toBe(true)
    expect(first).not.toBe(second)
    expect(Object.keys(first ?? {})).toEqual(Object.keys(second ?? {}))
    expect(first?.isElectron).toBe(true)
  })

  it('prefers a preload object, even inside the shell, and calls its methods instead of commands', async () => {
    const bridge = installBridge(new FakeBridge())
    const tolvaneKvGet = vi.fn(async () => 'from preload')
    window.tolvaneElectron = { isElectron: true, tolvaneKvGet }
    const api = getTolvaneDesktopApi()
    expect(api).toBe(window.tolvaneElectron)
    await expect(api?.tolvaneKvGet?.('tolvane.clawhubRegistry')).resolves.toBe('from preload')
    expect(api?.tolvaneKvSet).toBeUndefined()
    expect(bridge.calls).toEqual([])
  })

  it.each([
    ['true', true, true],
    ['1 without the shell', 1, false],
    ['false without the shell', false, false],
  ])('a preload object whose isElectron is %s counts as the app: %s', (_name, flag, expected) => {
    window.tolvaneElectron = { isElectron: flag }
    expect(isTolvaneElectron()).toBe(expected)
    expect(getTolvaneDesktopApi() !== undefined).toBe(expected)
  })

  it('takes a merely truthy preload object inside the shell', () => {
    installBridge(new FakeBridge())
    window.tolvaneElectron = { isElectron: 1 }
    expect(getTolvaneDesktopApi()).toBe(window.tolvaneElectron)
  })
})

describe('command-backed methods', () => {
  it('default and trim the arguments the table says, and leave members without a value out', async () => {
    const bridge = new FakeBridge()
    const api = commandApi(bridge)
    await api.runOpenclawDoctor({})
    await api.runOpenclawDoctor()
    await api.openclawPluginsInstall({ packageSpec: '@x/y', clawhubToken: '   ', clawhubRegistry: ' https://r.example ' })
    await api.checkTolvaneUpdate()
    await api.checkTolvaneUpdate({})
    await api.runEnsureOpenclawWindowsInstall({ skipOnboard: true })
    await api.copyLocalFileForShare('file:///a.txt')
    await api.ensureOpenClawGateway({ wsUrl: 'ws://127.0.0.1:18789', extra: 1 } as { wsUrl: string })
    expect(bridge.calls).toEqual([
      { key: 'run_openclaw_doctor', args: { repair: false, executable: null } },
      { key: 'run_openclaw_doctor', args: { repair: false, executable: null } },
      {
        key: 'openclaw_plugins_install',
        args: { packageSpec: '@x/y', clawhubToken: null, clawhubRegistry: 'https://r.example' },
      },
      { key: 'check_tolvane_update', args: { endpoint: null } },
      { key: 'check_tolvane_update', args: { endpoint: null } },
      { key: 'run_ensure_openclaw_windows_install', args: { skipOnboard: true, upgrade: false } },
      { key: 'shell_copy_local_file_for_share', args: { fileUrl: 'file:///a.txt' } },
      { key: 'ensure_open_claw_gateway', args: { wsUrl: 'ws://127.0.0.1:18789' } },
    ])
  })

  it('hands results and rejections back unchanged (a rejection stays a text)', async () => {
    const api = commandApi(
      new FakeBridge((key) => {
        if (key === 'tolvane_kv_set') throw 'KV_KEY_NOT_ALLOWED'
        return { ok: false, error: 'x', errorKey: 'shellExternalScheme' }
      }),
    )
    await expect(api.openExternalUrl('ftp://x')).resolves.toEqual({ ok: false, error: 'x', errorKey: 'shellExternalScheme' })
    await expect(api.tolvaneKvSet('k', 'v')).rejects.toBe('KV_KEY_NOT_ALLOWED')
  })
})
