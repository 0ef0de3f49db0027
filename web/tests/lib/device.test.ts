import { createHash } from 'node:crypto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearDeviceToken, loadOrCreateDeviceIdentity, saveDeviceToken } from '../../src/lib/device'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'

const KEY = 'tolvane-device-identity-v1'
const PUBLIC = Buffer.from('3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c', 'hex').toString('base64url')
const SECRET = Buffer.from('4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb', 'hex').toString('base64url')

function idOf(publicKey: string): string {
  return createHash('sha256').update(Buffer.from(publicKey, 'base64url')).digest('hex')
}

/** The native key-value commands over a map; `failSet` makes writes fail like a refusing database. */
function nativeKv(initial: Record<string, string> = {}, failSet = false) {
  const db = new Map(Object.entries(initial))
  const bridge = installBridge(
    new FakeBridge((key, args) => {
      if (key === 'tolvane_kv_get') return db.get(args.key as string) ?? null
      if (key === 'tolvane_kv_set') {
        if (failSet) throw 'database is locked'
        db.set(args.key as string, args.value as string)
      }
      return null
    }),
  )
  return { bridge, db }
}

beforeEach(() => localStorage.clear())
afterEach(removeBridge)

describe('loadOrCreateDeviceIdentity', () => {
  it('creates one key pair for concurrent first calls and stores it in the native store', async () => {
    const { bridge, db } = nativeKv()
    const [a, b] = await Promise.all([loadOrCreateDeviceIdentity(), loadOrCreateDeviceIdentity()])
    expect(a).toEqual(b)
    expect(bridge.keys().filter((key) => key === 'tolvane_kv_set')).toHaveLength(1)
    expect(localStorage.length).toBe(0)

    const stored = JSON.parse(db.get(KEY)!)
    expect(Object.keys(stored)).toEqual(['version', 'deviceId', 'publicKey', 'privateKey', 'createdAtMs'])
    expect(stored.version).toBe(1)
    expect(stored.publicKey).toMatch(/^[A-Za-z0-9_-]{43}$/)
    expect(stored.privateKey).toMatch(/^[A-Za-z0-9_-]{43}$/)
    expect(stored.deviceId).toBe(idOf(stored.publicKey))
    expect(a).toEqual({ deviceId: stored.deviceId, publicKey: stored.publicKey, privateKey: stored.privateKey })

    await expect(loadOrCreateDeviceIdentity()).resolves.toEqual(a)
  })

  it('rewrites a wrong id and keeps the token, the creation time and unknown members', async () => {
    const record = { version: 1, deviceId: 'wrong', publicKey: PUBLIC, privateKey: SECRET, createdAtMs: 42, deviceToken: 'dt', note: 'x' }
    localStorage.setItem(KEY, JSON.stringify(record))
    const identity = await loadOrCreateDeviceIdentity()
    expect(identity).toEqual({ deviceId: idOf(PUBLIC), publicKey: PUBLIC, privateKey: SECRET, deviceToken: 'dt' })
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ ...record, deviceId: idOf(PUBLIC) })
  })

  it.each([
    ['text that is not JSON', '{not json'],
    ['another version', JSON.stringify({ version: 2, deviceId: 'a', publicKey: PUBLIC, privateKey: SECRET })],
    ['a record without keys', JSON.stringify({ version: 1, deviceId: 'a' })],
    ['a public key that does not decode', JSON.stringify({ version: 1, deviceId: 'a', publicKey: '!!', privateKey: 'x' })],
  ])('replaces %s with a new identity', async (_name, text) => {
    localStorage.setItem(KEY, text)
    const identity = await loadOrCreateDeviceIdentity()
    expect(identity.deviceId).toBe(idOf(identity.publicKey))
    expect(JSON.parse(localStorage.getItem(KEY)!).publicKey).toBe(identity.publicKey)
  })

  it('rejects when the new identity cannot be stored', async () => {
    nativeKv({}, true)
    await expect(loadOrCreateDeviceIdentity()).rejects.toBe('database is locked')
  })
})

describe('device token', () => {
  it('is added to and removed from the stored record', async () => {
    const { db } = nativeKv()
    const identity = await loadOrCreateDeviceIdentity()
    await saveDeviceToken('tok-1')
    expect(JSON.parse(db.get(KEY)!).deviceToken).toBe('tok-1')
    await expect(loadOrCreateDeviceIdentity()).resolves.toEqual({ ...identity, deviceToken: 'tok-1' })
    await clearDeviceToken()
    expect(JSON.parse(db.get(KEY)!)).not.toHaveProperty('deviceToken')
  })

  it('is not saved without an identity, with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await saveDeviceToken('tok')
    await clearDeviceToken()
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(warn).toHaveBeenCalledWith('[tolvane] saveDeviceToken: no existing identity found')
  })
})
