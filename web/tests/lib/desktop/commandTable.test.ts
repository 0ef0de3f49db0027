// Every command the web UI calls must be in the native command table with the same argument keys and
// JSON types; read from the typed command map generated from the native table (a native test checks
// that the map is the table), so that the two sides cannot drift apart.
import { afterEach, describe, expect, it } from 'vitest'
import { COMMAND_TABLE, type ArgKind } from '../../../src/lib/desktop/commandTable.generated'
import { GatewayTunnelSocket } from '../../../src/lib/tunnel'
import { FakeBridge, installBridge, removeBridge } from '../../support/fakeBridge'
import { settle } from '../../support/gateway'

function nativeCommandTable(): Map<string, Map<string, ArgKind>> {
  const table = new Map<string, Map<string, ArgKind>>()
  for (const [name, { args }] of Object.entries(COMMAND_TABLE)) {
    table.set(name, new Map(Object.entries(args) as [string, ArgKind][]))
  }
  return table
}

function fits(kind: ArgKind, value: unknown): boolean {
  switch (kind) {
    case 'text':
      return typeof value === 'string'
    case 'bool':
      return typeof value === 'boolean'
    case 'optText':
      return value === null || typeof value === 'string'
    case 'optBool':
      return value === null || typeof value === 'boolean'
    case 'optU32':
      return value === null || (Number.isInteger(value) && (value as number) >= 0)
    default:
      return true
  }
}

afterEach(removeBridge)

async function recordedCalls(): Promise<FakeBridge['calls']> {
  const bridge = installBridge(new FakeBridge())
  const socket = new GatewayTunnelSocket('ws://127.0.0.1:18789', { token: ' t ', password: '' })
  await socket.start()
  socket.send('{"type":"req"}')
  await settle(5)
  socket.close()
  return bridge.calls
}

describe('native command table', () => {
  it('has every command the web UI calls, with the argument keys and types it sends', async () => {
    const table = nativeCommandTable()
        const calls = await recordedCalls()
    const problems: string[] = []
    for (const { key: name, args } of calls) {
      const spec = table.get(name)
      if (!spec) {
        problems.push(`${name}: not in the native table`)
        continue
      }
      for (const [key, value] of Object.entries(args)) {
        const kind = spec.get(key)
        if (!kind) problems.push(`${name}: sends ${key}, which the native side does not read`)
        else if (!fits(kind, value)) problems.push(`${name}: ${key}=${JSON.stringify(value)} is not ${kind}`)
      }
      for (const [key, kind] of spec) {
        if (['text', 'bool', 'json'].includes(kind) && !(key in args)) problems.push(`${name}: misses ${key}`)
      }
    }
    expect(problems).toEqual([])
    expect(calls.map((call) => call.key)).toEqual(
      expect.arrayContaining(['gateway_tunnel_open', 'gateway_tunnel_send', 'gateway_tunnel_close']),
    )
  })
})
