import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { settle } from '../support/gateway'

// The shim keeps page-wide state (the memory map, the preloaded flag): each test loads a fresh copy.
async function freshKv() {
  vi.resetModules()
  return import('../../src/lib/kv')
}

const ALLOWED = new Set([
  'tolvane-device-identity-v1',
  'tolvane_first_run_model_complete',
  'tolvane_model_config_deferred',
  'tolvane_model_wizard_snooze_until',
  'tolvane_setup_wizard_snooze_until',
  'tolvane.skillsInstallRoot',
  'tolvane.clawhubToken',
  'tolvane.clawhubRegistry',
  'tolvane.openclawUpdate.dismissedLatest',
  'tolvane.openclawUpdate.firstSeen',
  'tolvane.appUpdate.dismissedVersion',
])

/** The native key-value commands with the native store's key rule. */
function nativeStore(stored: Record<string, string> = {}, failing = new Set<string>()) {
  const db = new Map(Object.entries(stored))
  const bridge = new FakeBridge((key, args) => {
    const name = args.key as string
    if (!ALLOWED.has(name)) throw 'KV_KEY_NOT_ALLOWED'
    if (failing.has(name)) throw 'database is locked'
    if (key === 'tolvane_kv_get') return db.get(name) ?? null
    if (key === 'tolvane_kv_set') db.set(name, args.value as string)
    if (key === 'tolvane_kv_remove') db.delete(name)
    return null
  })
  return { bridge: installBridge(bridge), db }
}

beforeEach(() => localStorage.clear())
afterEach(() => {
  removeBridge()
})

describe('desktop mode', () => {
  it('preloads the eleven keys one after another and then answers from memory', async () => {
    const kv = await freshKv()
    const { bridge } = nativeStore({ 'tolvane.clawhubRegistry': 'https://hub.example' })
    await kv.preloadPersistedKv()
    expect(bridge.calls.map((call) => call.args.key)).toEqual([...kv.PERSISTED_KV_KEYS])
    expect(bridge.keys().every((key) => key === 'tolvane_kv_get')).toBe(true)
    bridge.calls.length = 0

    expect(kv.readPersistedKey('tolvane.clawhubRegistry')).toBe('https://hub.example')
    expect(kv.readPersistedKey('tolvane.clawhubToken')).toBeNull()
    expect(bridge.calls).toEqual([])
  })

  it('reads local storage before the preload (which this UI never writes in the app)', async () => {
    const kv = await freshKv()
    nativeStore({ 'tolvane.clawhubRegistry': 'https://hub.example' })
    expect(kv.readPersistedKey('tolvane.clawhubRegistry')).toBeNull()
  })

  it('a failed preload read leaves that key null', async () => {
    const kv = await freshKv()
    nativeStore({ 'tolvane.clawhubToken': 'secret' }, new Set(['tolvane.clawhubToken']))
    await kv.preloadPersistedKv()
    expect(kv.readPersistedKey('tolvane.clawhubToken')).toBeNull()
  })

  it('writes update memory at once and the native store in the background', async () => {
    const kv = await freshKv()
    const { db } = nativeStore({ 'tolvane_model_wizard_snooze_until': '1' })
    await kv.preloadPersistedKv()

    kv.writePersistedKey('tolvane.skillsInstallRoot', '/home/u/skills')
    kv.writePersistedKey('tolvane_model_wizard_snooze_until', null)
    expect(kv.readPersistedKey('tolvane.skillsInstallRoot')).toBe('/home/u/skills')
    expect(kv.readPersistedKey('tolvane_model_wizard_snooze_until')).toBeNull()
    await settle(3)
    expect(Object.fromEntries(db)).toEqual({ 'tolvane.skillsInstallRoot': '/home/u/skills' })
    expect(localStorage.length).toBe(0)
  })

  it('a key the native store refuses is kept for this page only', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const kv = await freshKv()
    const { db } = nativeStore()
    await kv.preloadPersistedKv()
    kv.writePersistedKey('tolvane.somethingElse', 'x')
    expect(kv.readPersistedKey('tolvane.somethingElse')).toBe('x')
    await settle(3)
    expect(db.size).toBe(0)
    expect(error).toHaveBeenCalledWith('[tolvane] persisted write failed:', 'tolvane.somethingElse', 'KV_KEY_NOT_ALLOWED')

    const restarted = await freshKv()
    await restarted.preloadPersistedKv()
    expect(restarted.readPersistedKey('tolvane.somethingElse')).toBeNull()
  })

  it('async reads fill memory after the preload; a failed one gives null inside the app', async () => {
    const kv = await freshKv()
    const failing = new Set<string>()
    const { db } = nativeStore({}, failing)
    await kv.preloadPersistedKv()
    db.set('tolvane.appUpdate.dismissedVersion', '0.9.0')
    await expect(kv.readPersistedKeyAsync('tolvane.appUpdate.dismissedVersion')).resolves.toBe('0.9.0')
    expect(kv.readPersistedKey('tolvane.appUpdate.dismissedVersion')).toBe('0.9.0')

    failing.add('tolvane.appUpdate.dismissedVersion')
    await expect(kv.readPersistedKeyAsync('tolvane.appUpdate.dismissedVersion')).resolves.toBeNull()
  })

  it('async writes report the native refusal and update memory only when they landed', async () => {
    const kv = await freshKv()
    nativeStore()
    await kv.preloadPersistedKv()
    await expect(kv.writePersistedKeyAsync('not.allowed', 'x')).rejects.toBe('KV_KEY_NOT_ALLOWED')
    expect(kv.readPersistedKey('not.allowed')).toBeNull()
    await kv.writePersistedKeyAsync('tolvane.openclawUpdate.firstSeen', '{"version":"1","ts":2}')
    expect(kv.readPersistedKey('tolvane.openclawUpdate.firstSeen')).toBe('{"version":"1","ts":2}')
  })
})

describe('browser mode', () => {
  it('uses local storage for all five functions; the preload only sets its flag', async () => {
    const kv = await freshKv()
    await kv.preloadPersistedKv()
    kv.writePersistedKey('tolvane.clawhubRegistry', 'https://hub.example')
    expect(localStorage.getItem('tolvane.clawhubRegistry')).toBe('https://hub.example')
    expect(kv.readPersistedKey('tolvane.clawhubRegistry')).toBe('https://hub.example')
    await kv.writePersistedKeyAsync('tolvane.clawhubToken', 't')
    await expect(kv.readPersistedKeyAsync('tolvane.clawhubToken')).resolves.toBe('t')
    kv.writePersistedKey('tolvane.clawhubRegistry', null)
    expect(localStorage.getItem('tolvane.clawhubRegistry')).toBeNull()
  })

  it('swallows a storage that throws', async () => {
    const kv = await freshKv()
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota')
    })
    expect(() => kv.writePersistedKey('tolvane.clawhubRegistry', 'x')).not.toThrow()
    expect(kv.readPersistedKey('tolvane.clawhubRegistry')).toBeNull()
    await expect(kv.writePersistedKeyAsync('tolvane.clawhubRegistry', 'x')).resolves.toBeUndefined()
    await expect(kv.readPersistedKeyAsync('tolvane.clawhubRegistry')).resolves.toBeNull()
  })
})
