// Every command the web UI calls must be in the native command table with the same argument keys and
// JSON types; read from the typed command map generated from the native table (a native test checks
// that the map is the table), so that the two sides cannot drift apart.
import { afterEach, describe, expect, it } from 'vitest'
import { getTolvaneDesktopApi, type DesktopApi } from '../../../src/lib/desktop/api'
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

const DESKTOP_CALLS: Record<Exclude<keyof DesktopApi, 'isElectron'>, (api: DesktopApi) => Promise<unknown>> = {
  openLocalPreview: (api) => api.openLocalPreview('file:///tmp/a.md'),
  openFileUrlInSystem: (api) => api.openFileUrlInSystem('file:///tmp/a.md'),
  openExternalUrl: (api) => api.openExternalUrl('https://example.com'),
  saveLocalFileCopyAs: (api) => api.saveLocalFileCopyAs('file:///tmp/a.md'),
  saveBase64FileAs: (api) => api.saveBase64FileAs('aGk=', 'a.png'),
  prepareEmailWithLocalFile: (api) => api.prepareEmailWithLocalFile('file:///tmp/a.md'),
  copyLocalFileForShare: (api) => api.copyLocalFileForShare('file:///tmp/a.md', 'a'),
  getLibreOfficeStatus: (api) => api.getLibreOfficeStatus(),
  openLibreOfficeDownloadPage: (api) => api.openLibreOfficeDownloadPage(),
  showLibreOfficeInstallDialog: (api) => api.showLibreOfficeInstallDialog(),
  pickLocalFile: (api) => api.pickLocalFile(),
  readGatewayLocalConfig: (api) => api.readGatewayLocalConfig(),
  writeGatewayLocalConfig: (api) => api.writeGatewayLocalConfig({ url: 'ws://127.0.0.1:18789' }),
  tolvaneKvGet: (api) => api.tolvaneKvGet('tolvane.clawhubRegistry'),
  tolvaneKvSet: (api) => api.tolvaneKvSet('tolvane.clawhubRegistry', 'x'),
  tolvaneKvRemove: (api) => api.tolvaneKvRemove('tolvane.clawhubRegistry'),
  ensureOpenClawGateway: (api) => api.ensureOpenClawGateway({ wsUrl: 'ws://127.0.0.1:18789' }),
  restartOpenClawGateway: (api) => api.restartOpenClawGateway(),
  stopOpenClawGateway: (api) => api.stopOpenClawGateway(),
  openclawPluginsInstall: (api) =>
    api.openclawPluginsInstall({ packageSpec: 'p', clawhubToken: 't', clawhubRegistry: ' ' }),
  openclawPluginsPickPackageFile: (api) => api.openclawPluginsPickPackageFile(),
  readOpenClawModelConfig: (api) => api.readOpenClawModelConfig(),
  writeOpenClawModelConfig: (api) => api.writeOpenClawModelConfig({ primary: 'a/b' }),
  writeOpenClawEnv: (api) => api.writeOpenClawEnv({ vars: {} }),
  restoreOpenClawConfigToLatestBackup: (api) => api.restoreOpenClawConfigToLatestBackup(),
  readOpenClawProviders: (api) => api.readOpenClawProviders(),
  readOpenClawAiSnapshot: (api) => api.readOpenClawAiSnapshot(),
  readWorkspaceIdentity: (api) => api.readWorkspaceIdentity(),
  writeOpenClawProvidersPatch: (api) => api.writeOpenClawProvidersPatch({}),
  runOpenclawOnboard: (api) => api.runOpenclawOnboard({ authChoice: 'skip' }),
  runMinimaxOauth: (api) => api.runMinimaxOauth({ region: 'cn' }),
  runOpenaiCodexOauth: (api) => api.runOpenaiCodexOauth(),
  runOpenclawDoctor: (api) => api.runOpenclawDoctor({}),
  estimateOpenclawBackupSize: (api) => api.estimateOpenclawBackupSize(),
  backupOpenclawConfig: (api) => api.backupOpenclawConfig(),
  restoreOpenclawConfig: (api) => api.restoreOpenclawConfig(),
  writeChannelConfig: (api) => api.writeChannelConfig('feishu', {}),
  checkChannelPluginInstalled: (api) => api.checkChannelPluginInstalled('feishu'),
  cleanupChannelResidue: (api) => api.cleanupChannelResidue('feishu'),
  configureFeishuPlugin: (api) => api.configureFeishuPlugin({ appId: 'a', appSecret: 's', domain: 'feishu' }),
  startChannelQrFlow: (api) => api.startChannelQrFlow('whatsapp', 'ws://127.0.0.1:18789', 'f1'),
  saveChatAttachment: (api) => api.saveChatAttachment('aGk=', 'a.png'),
  quitApp: (api) => api.quitApp(),
  getAutostartEnabled: (api) => api.getAutostartEnabled(),
  setAutostartEnabled: (api) => api.setAutostartEnabled(true),
  getPreventSleepEnabled: (api) => api.getPreventSleepEnabled(),
  setPreventSleepEnabled: (api) => api.setPreventSleepEnabled(false),
  getGlobalShortcutKey: (api) => api.getGlobalShortcutKey(),
  setGlobalShortcutKey: (api) => api.setGlobalShortcutKey('Ctrl+Shift+Space'),
  checkTolvaneUpdate: (api) => api.checkTolvaneUpdate({ endpoint: 'https://u.example/latest.json' }),
  installTolvaneUpdate: (api) => api.installTolvaneUpdate({ downloadUrl: 'https://u.example/a.msi' }),
  getOpenClawSetupStatus: (api) => api.getOpenClawSetupStatus(),
  checkOpenclawUpdate: (api) => api.checkOpenclawUpdate(),
  runEnsureOpenclawWindowsInstall: (api) => api.runEnsureOpenclawWindowsInstall({ skipOnboard: false }),
}

afterEach(removeBridge)

async function recordedCalls(): Promise<FakeBridge['calls']> {
  const bridge = installBridge(new FakeBridge())
  const api = getTolvaneDesktopApi() as DesktopApi
  expect(Object.keys(DESKTOP_CALLS).sort()).toEqual(Object.keys(api).filter((k) => k !== 'isElectron').sort())
  for (const call of Object.values(DESKTOP_CALLS)) await call(api)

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
    expect(table.size).toBeGreaterThan(50)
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
    const methodCount = Object.keys(DESKTOP_CALLS).length
    expect(new Set(calls.slice(0, methodCount).map((call) => call.key)).size).toBe(methodCount)
    expect(calls.map((call) => call.key)).toEqual(
      expect.arrayContaining(['gateway_tunnel_open', 'gateway_tunnel_send', 'gateway_tunnel_close']),
    )
  })
})
