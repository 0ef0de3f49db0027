// A page connected in browser mode to a fake gateway, with the real stores and the real event routing
// (src/gatewayRoutes.ts) between them, as boot.ts installs it.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, vi } from 'vitest'
import { FakeGateway, FakeWebSocket, GatewayFailure, settle, testCatalogue, until, type ReceivedRequest } from './gateway'

export const MAIN = 'agent:main:main'

/** For a test file of connected pages: fake timers, the fake socket and clean storage per test. */
export function fakeConnectionPerTest(): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: 1_000_000 })
    vi.stubGlobal('WebSocket', FakeWebSocket)
    localStorage.clear()
    FakeWebSocket.reset()
  })

  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })
}

type Message = Record<string, unknown>

export interface ConnectOptions {
  history?: Message[]
  sessions?: string[]
  /** Methods held from the start (answer them with `release`). */
  hold?: string[]
  /** Waits for the first history after the hello (true unless something it needs is held). */
  waitForHistory?: boolean
  /** Connects the texts of the fresh uiText module to the test catalogue in this language. */
  texts?: 'en' | 'zh'
  /** Changes the fake gateway before the page connects. */
  arrange?: (fake: FakeGateway) => void
}

export function count(fake: FakeGateway, method: string): number {
  return fake.methods().filter((name) => name === method).length
}

/** Methods named in `held` are answered only by `release`. Call with fresh modules (vi.resetModules). */
export async function connectedPage(options: ConnectOptions = {}) {
  vi.resetModules()
  const pinia = createPinia()
  setActivePinia(pinia)
  if (options.texts) (await import('../../src/lib/uiText')).connectUiText(testCatalogue(options.texts))
  const { installGatewayRoutes } = await import('../../src/gatewayRoutes')
  const { useGatewayStore } = await import('../../src/stores/gateway')
  const { useSessionStore } = await import('../../src/stores/session')
  const { useChatStore } = await import('../../src/stores/chat')
  const { useMessageListViewStore } = await import('../../src/stores/messageListView')
  const { useToolTimelineStore } = await import('../../src/stores/toolTimeline')
  const { useApprovalStore } = await import('../../src/stores/approval')
  const { useComposerStore } = await import('../../src/stores/composer')
  const { useBackgroundActivityStore } = await import('../../src/stores/backgroundActivity')
  const actions = await import('../../src/connected')
  const { useChatLines } = await import('../../src/composables/useChatLines')
  const uninstallRoutes = installGatewayRoutes(pinia)

  const fake = new FakeGateway()
  const state = { history: options.history ?? [], historyPayload: undefined as unknown }
  fake.handlers['sessions.list'] = () => ({ sessions: (options.sessions ?? [MAIN]).map((key) => ({ key })) })
  fake.handlers['chat.history'] = () => state.historyPayload ?? { messages: state.history }
  options.arrange?.(fake)
  const held = new Set<string>(options.hold ?? [])
  const waiting: ReceivedRequest[] = []
  const answer = fake.answer.bind(fake)
  fake.answer = (request) => {
    if (held.has(request.method)) waiting.push(request)
    else answer(request)
  }
  /** Answers the oldest held request of the method (with `failure`, when given, as its error). */
  const release = (method: string, failure?: GatewayFailure) => {
    const index = waiting.findIndex((request) => request.method === method)
    if (index < 0) throw new Error(`no held ${method}`)
    const [request] = waiting.splice(index, 1)
    if (failure) fake.respond(request!.id, { ok: false, error: { code: failure.code, message: failure.message } })
    else answer(request!)
  }

  const gateway = useGatewayStore()
  gateway.connect()
  await until(() => FakeWebSocket.instances.length === 1, 'the socket')
  const socket = FakeWebSocket.latest()
  socket.attach(fake)
  socket.serverOpen()
  fake.challenge()
  await until(() => gateway.status === 'connected', 'connected')
  const chat = useChatStore()
  const session = useSessionStore()
  if (options.waitForHistory ?? !(held.has('sessions.list') || held.has('chat.history'))) {
    await until(
      () => session.activeSessionKey === MAIN && count(fake, 'chat.history') === 1 && !chat.historyLoading,
      'the first history',
    )
    await settle(20)
  }
  const code = await actions.loadConnected()
  return {
    fake,
    state,
    chat,
    /** The user's actions (src/connected). */
    actions,
    lines: useChatLines(),
    run: code.chatRun.useChatRunStore(),
    sessionList: code.sessionList.useSessionListStore(),
    session,
    gateway,
    held,
    waiting,
    release,
    view: useMessageListViewStore(),
    switcher: code.sessionSwitch.useSessionSwitchStore(),
    timeline: useToolTimelineStore(),
    timelineIngest: code.timelineIngest.useTimelineIngestStore(),
    approval: useApprovalStore(),
    files: useComposerStore(),
    activity: useBackgroundActivityStore(),
    uninstallRoutes,
  }
}
