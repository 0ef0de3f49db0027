import type { TolvaneEvent, TolvanePageApi } from '../../src/lib/bridge'

type Handler = (event: TolvaneEvent) => void

/** Stands in for the page API the shell injects; answers come from `respond`, a throw becomes a rejection. */
export class FakeBridge implements TolvanePageApi {
  readonly calls: Array<{ key: string; args: Record<string, unknown> }> = []
  readonly listeners = new Map<string, Set<Handler>>()
  unlistenCount = 0

  constructor(private readonly respond: (key: string, args: Record<string, unknown>) => unknown = () => null) {}

  async invoke(key: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ key, args })
    return this.respond(key, args)
  }

  async listen(event: string, handler: Handler): Promise<() => void> {
    const handlers = this.listeners.get(event) ?? new Set<Handler>()
    handlers.add(handler)
    this.listeners.set(event, handlers)
    return () => {
      this.unlistenCount += 1
      handlers.delete(handler)
    }
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload })
  }

  keys(): string[] {
    return this.calls.map((call) => call.key)
  }
}

export function installBridge(bridge: FakeBridge): FakeBridge {
  window.__TOLVANE__ = bridge
  return bridge
}

export function removeBridge(): void {
  delete window.__TOLVANE__
}
