import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { GatewayRequestError } from '../../src/lib/gateway/errors'
import {
  formatSessionActiveTime,
  sessionCycleTarget,
  sessionDisplayLabel,
} from '../../src/lib/sessionDisplay'
import { connectUiText } from '../../src/lib/uiText'
import { useGatewayStore } from '../../src/stores/gateway'
import { useSessionListStore } from '../../src/stores/connected/sessionList'
import { MAIN_SESSION_KEY, useSessionStore, type SessionRow } from '../../src/stores/session'
import { testCatalogue } from '../support/gateway'

type Rows = Array<Record<string, unknown>>

/** A connected client whose gateway lists `listed` and records what it was asked. */
function gatewayListing(initial: Rows | unknown) {
  const state = { listed: initial, fail: null as GatewayRequestError | null, connected: true }
  const requests: Array<[string, unknown]> = []
  const client = {
    get connected() {
      return state.connected
    },
    async request(method: string, params: unknown) {
      requests.push([method, params])
      if (state.fail) throw state.fail
      if (method === 'sessions.list') return Array.isArray(state.listed) ? { sessions: state.listed } : state.listed
      return {}
    },
  }
  useGatewayStore().client = client as never
  return { state, requests }
}

const keys = (rows: readonly SessionRow[]) => rows.map((row) => row.key)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: 1_000_000 })
  connectUiText(testCatalogue('en'))
  setActivePinia(createPinia())
})

afterEach(() => {
  vi.useRealTimers()
  connectUiText(null)
})

describe('refresh', () => {
  it('shows the main session when the gateway lists nothing, and picks it', async () => {
    gatewayListing([])
    const store = useSessionStore()
    await expect(useSessionListStore().refresh()).resolves.toBe(true)
    expect(store.sessions).toEqual([{ key: MAIN_SESSION_KEY, label: 'main' }])
    expect(store.activeSessionKey).toBe(MAIN_SESSION_KEY)
    expect(store.activeSession).toEqual({ key: MAIN_SESSION_KEY, label: 'main' })
    await expect(useSessionListStore().refresh()).resolves.toBe(false)
  })

  it('asks with the global and unknown sessions, keeps unknown members, and picks the first row without main', async () => {
    const { requests } = gatewayListing([{ key: 'agent:main:x', label: 'X', extra: { a: 1 } }])
    const store = useSessionStore()
    await useSessionListStore().refresh()
    expect(requests).toEqual([['sessions.list', { includeGlobal: true, includeUnknown: true }]])
    expect(store.sessions).toEqual([{ key: MAIN_SESSION_KEY, label: 'main' }, { key: 'agent:main:x', label: 'X', extra: { a: 1 } }])
    expect(store.activeSessionKey).toBe(MAIN_SESSION_KEY)
  })

  it('returns false and changes nothing while not connected', async () => {
    const { state } = gatewayListing([{ key: 'agent:main:x' }])
    state.connected = false
    const store = useSessionStore()
    await expect(useSessionListStore().refresh()).resolves.toBe(false)
    expect(store.sessions).toEqual([])
    expect(store.loading).toBe(false)
  })

  it('empties both lists on a payload of the wrong shape', async () => {
    const { state } = gatewayListing([{ key: 'agent:main:main' }])
    const store = useSessionStore()
    await useSessionListStore().refresh()
    state.listed = { sessions: [{ key: 'agent:main:a' }, { key: 5, label: null }] }
    await expect(useSessionListStore().refresh()).resolves.toBe(false)
    expect(store.error).toBe(
      'The session list has an unexpected format: sessions.1.key: Invalid type: Expected string but received 5; sessions.1.label: Invalid type: Expected string but received null',
    )
    expect(store.sessions).toEqual([])
    expect(store.allSessions).toEqual([])
  })

  it('keeps both lists when the request fails, and shows the gateway error text', async () => {
    const { state } = gatewayListing([{ key: 'agent:main:main' }])
    const store = useSessionStore()
    await useSessionListStore().refresh()
    state.fail = new GatewayRequestError('UNAVAILABLE', 'starting')
    await expect(useSessionListStore().refresh()).resolves.toBe(false)
    expect(store.error).toBe('Gateway unavailable or request timed out. Try again later. (starting)')
    expect(keys(store.sessions)).toEqual([MAIN_SESSION_KEY])
    expect(store.loading).toBe(false)
  })
})

describe('closing and new chats', () => {
  it('hides a closed session until it shows newer activity, and re-adds main when it is the last', async () => {
    const { state } = gatewayListing([{ key: 'agent:main:a', label: 'A', lastActiveAt: 900_000 }])
    const store = useSessionStore()
    await useSessionListStore().refresh()
    store.activate('agent:main:a')

    expect(store.hideSession('agent:main:a')).toBe(true)
    expect(keys(store.sessions)).toEqual([MAIN_SESSION_KEY])
    store.activate(MAIN_SESSION_KEY)
    expect(keys(store.allSessions)).toContain('agent:main:a')

    await useSessionListStore().refresh()
    expect(keys(store.sessions)).toEqual([MAIN_SESSION_KEY])
    expect(keys(store.allSessions)).toEqual([MAIN_SESSION_KEY, 'agent:main:a'])

    state.listed = [{ key: 'agent:main:a', label: 'A', lastActiveAt: 1_000_001 }]
    await useSessionListStore().refresh()
    expect(keys(store.sessions)).toEqual([MAIN_SESSION_KEY, 'agent:main:a'])
    // Its mark is gone: an older time no longer hides it.
    state.listed = [{ key: 'agent:main:a', label: 'A', lastActiveAt: 1 }]
    await useSessionListStore().refresh()
    expect(keys(store.sessions)).toEqual([MAIN_SESSION_KEY, 'agent:main:a'])
  })

  it('never closes the main session or an empty key', async () => {
    gatewayListing([{ key: MAIN_SESSION_KEY }])
    const store = useSessionStore()
    await useSessionListStore().refresh()
    expect(store.hideSession(MAIN_SESSION_KEY)).toBe(false)
    expect(store.hideSession('')).toBe(false)
    expect(keys(store.sessions)).toEqual([MAIN_SESSION_KEY])
  })

  it('times rows by updatedAt when the gateway sends no lastActiveAt', async () => {
    gatewayListing([
      { key: 'agent:main:a', updatedAt: 300 },
      { key: 'agent:main:b', lastActiveAt: 200, updatedAt: 900 },
      { key: 'agent:main:c', updatedAt: 'soon' },
    ])
    const store = useSessionStore()
    await useSessionListStore().refresh()
    expect(store.error).toBeNull()
    expect(store.allSessions.map((row) => [row.key, row.lastActiveAt])).toEqual([
      [MAIN_SESSION_KEY, undefined],
      ['agent:main:a', 300],
      ['agent:main:b', 200],
      ['agent:main:c', undefined],
    ])
  })

  it('keeps a new chat as a made-up row until the gateway lists it under the same key', async () => {
    const { state } = gatewayListing([{ key: MAIN_SESSION_KEY, label: 'main' }])
    const store = useSessionStore()
    await useSessionListStore().refresh()
    const key = `agent:main:${crypto.randomUUID()}`
    store.activate(key)

    await useSessionListStore().refresh()
    expect(store.activeSessionKey).toBe(key)
    expect(store.sessions[0]).toEqual({ key, label: `${key} (closed)`, localOnly: true })
    expect(store.sessions.map((row) => sessionDisplayLabel(row.key, row.label))).toEqual(['New chat', 'agent:main'])

    state.listed = [{ key: MAIN_SESSION_KEY, label: 'main' }, { key, label: 'hello', lastActiveAt: 5 }]
    await useSessionListStore().refresh()
    expect(store.sessions).toEqual([{ key: MAIN_SESSION_KEY, label: 'main' }, { key, label: 'hello', lastActiveAt: 5 }])
  })

  it('names a vanished session after its last row, marked as ended', async () => {
    const { state } = gatewayListing([{ key: 'agent:main:a', label: 'Trip （已结束）', lastActiveAt: 7, model: 'm/1' }])
    const store = useSessionStore()
    await useSessionListStore().refresh()
    store.activate('agent:main:a')
    state.listed = []
    await useSessionListStore().refresh()
    expect(store.sessions).toEqual([
      { key: 'agent:main:a', label: 'Trip (closed)', lastActiveAt: 7, model: 'm/1', localOnly: true },
      { key: MAIN_SESSION_KEY, label: 'main' },
    ])
  })
})

describe('the active session', () => {
  it('cycles through the rows both ways', () => {
    const rows = [{ key: 'a' }, { key: 'b' }, { key: 'c' }]
    expect(sessionCycleTarget(rows, 'a', -1)).toBe('c')
    expect(sessionCycleTarget(rows, 'c', 1)).toBe('a')
    expect(sessionCycleTarget(rows, 'gone', 1)).toBe('b')
    expect(sessionCycleTarget([{ key: 'a' }], 'a', 1)).toBeNull()
  })

  it('patches the model of the active session, and hands a failure back as text', async () => {
    const { state, requests } = gatewayListing([{ key: MAIN_SESSION_KEY, model: 'old/1' }])
    const store = useSessionStore()
    await useSessionListStore().refresh()
    await expect(store.patchSessionModel('new/2')).resolves.toBeNull()
    expect(requests.at(-1)).toEqual(['sessions.patch', { key: MAIN_SESSION_KEY, model: 'new/2' }])
    expect(store.activeSession?.model).toBe('new/2')

    state.fail = new GatewayRequestError('NOT_FOUND', 'unknown model')
    await expect(store.patchSessionModel(null)).resolves.toBe(
      'Resource not found (session or task may have expired). (unknown model)',
    )
    expect(store.activeSession?.model).toBe('new/2')
  })

  it('lets a caller wait for the list in flight', async () => {
    const { state } = gatewayListing([{ key: MAIN_SESSION_KEY }])
    const store = useSessionStore()
    await useSessionListStore().listed()
    state.fail = null
    const refreshing = useSessionListStore().refresh()
    const waited = useSessionListStore().listed().then(() => store.activeSessionKey)
    await expect(waited).resolves.toBe(MAIN_SESSION_KEY)
    await refreshing
  })
})

describe('display', () => {
  it.each([
    ['6f9c-uuid', 'anything', 'New chat'],
    [MAIN_SESSION_KEY, 'main', 'agent:main'],
    [MAIN_SESSION_KEY, 'main （已结束）', 'agent:main (closed)'],
    ['agent:main:whatsapp:direct:+4912345', '', 'WhatsApp +4912345'],
    ['agent:main:feishu:direct:ou_123456789', '', 'Feishu ou_123456789'],
    ['agent:main:feishu:direct:ou_1234567890abc', '', 'Feishu ou_1234567…'],
    ['agent:main:openclaw-weixin:abc:def', 'x (closed)', 'WeChat (closed)'],
    ['agent:main:cron:1', '  Nightly  ', 'Nightly'],
    ['agent:main:cron:2', '   ', 'agent:main:cron:2'],
  ])('%s labelled %j shows %j', (key, label, expected) => {
    expect(sessionDisplayLabel(key, label)).toBe(expected)
  })

  it('names an unnamed chat the page started "New chat", with its time when the gateway gave one', () => {
    const key = 'agent:main:3e71e3e2-9f16-4f04-b71f-1c0630d466b6'
    const at = Date.UTC(2026, 11, 17, 7, 36)
    expect(sessionDisplayLabel(key, undefined)).toBe('New chat')
    expect(sessionDisplayLabel(key, `${key} (closed)`)).toBe('New chat')
    expect(sessionDisplayLabel(key, '', at)).toBe(`New chat · ${formatSessionActiveTime(at)}`)
    expect(sessionDisplayLabel(key, 'Trip plans', at)).toBe('Trip plans')
    expect(sessionDisplayLabel('agent:main:not-a-uuid', '', at)).toBe('agent:main:not-a-uuid')
  })

  it('formats an active time, or says there is none', () => {
    expect(formatSessionActiveTime(undefined)).toBe('—')
    expect(formatSessionActiveTime(0)).toBe('—')
    expect(formatSessionActiveTime(Number.NaN)).toBe('—')
    expect(formatSessionActiveTime(Date.UTC(2026, 0, 2, 3, 4))).toMatch(/^01\/0[12], \d\d:\d\d/)
  })
})
