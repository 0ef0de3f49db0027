// The desktop API: one method per native command the web UI calls through an object.
//
// Exports:
//   isTolvaneElectron()      true inside the application (a preload object or the shell marker)
//   getTolvaneDesktopApi()   the DesktopApi, or undefined in a plain browser; test for each method before use
//   DesktopApi and the result shapes callers read (NativeResult, GatewayLocalConfig, EnsureGatewayResult)
// Every method hands the command's promise back unchanged: it resolves with the command's JSON result and
// rejects with the command's error text (a string). The only logic here is the defaulting and trimming of
// arguments. Commands not on this object (the tunnel, the app locale, the skills manager) are called with
// callCommand from lib/bridge.
import { callCommand, isDesktop } from '../bridge'

/** The result style {ok, error, errorKey?, detail?} of many commands. */
export interface NativeResult {
  ok: boolean
  error?: string
  errorKey?: string
  detail?: string
  [member: string]: unknown
}

export interface GatewayLocalConfig {
  url?: string
  token?: string
  password?: string
  autoStartOpenClaw?: boolean
  stopManagedGatewayOnQuit?: boolean
  openclawExecutable?: string
}

export type EnsureGatewayResult = { ok: true; started: boolean } | { ok: false; error: string }

type Answer<T = unknown> = Promise<T>

export interface DesktopApi {
  isElectron: true
  openLocalPreview(fileUrl: string): Answer<NativeResult>
  openFileUrlInSystem(fileUrl: string): Answer<NativeResult>
  openExternalUrl(url: string): Answer<NativeResult>
  saveLocalFileCopyAs(fileUrl: string): Answer<NativeResult>
  saveBase64FileAs(base64Data: string, defaultFileName: string): Answer<NativeResult>
  prepareEmailWithLocalFile(fileUrl: string): Answer<NativeResult>
  copyLocalFileForShare(fileUrl: string, label?: string | null): Answer<NativeResult>
  getLibreOfficeStatus(): Answer<{ available: boolean }>
  openLibreOfficeDownloadPage(): Answer<null>
  showLibreOfficeInstallDialog(): Answer
  pickLocalFile(): Answer<string | null>
  readGatewayLocalConfig(): Answer<GatewayLocalConfig>
  writeGatewayLocalConfig(data: unknown): Answer
  tolvaneKvGet(key: string): Answer<string | null>
  tolvaneKvSet(key: string, value: string): Answer<null>
  tolvaneKvRemove(key: string): Answer<null>
  ensureOpenClawGateway(options: { wsUrl: string }): Answer<EnsureGatewayResult>
  restartOpenClawGateway(): Answer
  stopOpenClawGateway(): Answer
  openclawPluginsInstall(options: {
    packageSpec: string
    clawhubToken?: string | null
    clawhubRegistry?: string | null
  }): Answer
  openclawPluginsPickPackageFile(): Answer
  readOpenClawModelConfig(): Answer
  writeOpenClawModelConfig(payload: unknown): Answer
  writeOpenClawEnv(payload: unknown): Answer
  restoreOpenClawConfigToLatestBackup(): Answer
  readOpenClawProviders(): Answer
  readOpenClawAiSnapshot(): Answer
  readWorkspaceIdentity(): Answer
  writeOpenClawProvidersPatch(payload: unknown): Answer
  runOpenclawOnboard(options: { authChoice: string }): Answer
  runMinimaxOauth(options: { region: string }): Answer
  runOpenaiCodexOauth(): Answer
  runOpenclawDoctor(options?: { repair?: boolean | null; executable?: string | null }): Answer
  estimateOpenclawBackupSize(): Answer
  backupOpenclawConfig(): Answer
  restoreOpenclawConfig(): Answer
  writeChannelConfig(channelKey: string, payload: unknown): Answer
  checkChannelPluginInstalled(channel: string): Answer
  cleanupChannelResidue(channel: string): Answer
  configureFeishuPlugin(options: { appId: string; appSecret: string; domain: string }): Answer
  startChannelQrFlow(channel: string, gatewayUrl: string, flowId: string): Answer
  saveChatAttachment(base64Data: string, fileName: string): Answer<NativeResult>
  quitApp(): Answer
  getAutostartEnabled(): Answer
  setAutostartEnabled(enabled: boolean): Answer
  getPreventSleepEnabled(): Answer
  setPreventSleepEnabled(enabled: boolean): Answer
  getGlobalShortcutKey(): Answer
  setGlobalShortcutKey(key: string): Answer
  checkTolvaneUpdate(options?: { endpoint?: string | null } | null): Answer
  installTolvaneUpdate(options: { downloadUrl: string }): Answer
  getOpenClawSetupStatus(): Answer
  checkOpenclawUpdate(): Answer
  runEnsureOpenclawWindowsInstall(options: { skipOnboard: boolean; upgrade?: boolean | null }): Answer
}

/** What a desktop shell's preload script may place on the window; callers test for each method. */
export type DesktopPreload = Partial<Omit<DesktopApi, 'isElectron'>> & { isElectron?: unknown }

declare global {
  interface Window {
    tolvaneElectron?: DesktopPreload
  }
}

/** Trimmed text, or null when missing or blank. */
function trimmedOrNull(value: string | null | undefined): string | null {
  const text = typeof value === 'string' ? value.trim() : ''
  return text === '' ? null : text
}

export function isTolvaneElectron(): boolean {
  if (typeof window === 'undefined') return false
  if (window.tolvaneElectron?.isElectron === true) return true
  return isDesktop()
}

/**
 * A fresh command-backed object on every call; a truthy preload object takes precedence. The type makes
 * every method optional because a preload object may lack some: test for the method before calling it.
 */
export function getTolvaneDesktopApi(): DesktopPreload | undefined {
  if (!isTolvaneElectron()) return undefined
  const preload = window.tolvaneElectron
  if (preload && preload.isElectron) return preload
  return isDesktop() ? createCommandDesktopApi() : undefined
}

function createCommandDesktopApi(): DesktopApi {
  const call = callCommand
  return {
    isElectron: true,
    openLocalPreview: (fileUrl) => call('preview_open_local', { fileUrl }),
    openFileUrlInSystem: (fileUrl) => call('shell_open_file_url', { fileUrl }),
    openExternalUrl: (url) => call('shell_open_external_url', { url }),
    saveLocalFileCopyAs: (fileUrl) => call('file_save_copy_as', { fileUrl }),
    saveBase64FileAs: (base64Data, defaultFileName) =>
      call('dialog_save_base64_file', { base64Data, defaultFileName }),
    prepareEmailWithLocalFile: (fileUrl) => call('shell_prepare_email_with_local_file', { fileUrl }),
    copyLocalFileForShare: (fileUrl, label) => call('shell_copy_local_file_for_share', { fileUrl, label }),
    getLibreOfficeStatus: () => call('preview_libre_office_status'),
    openLibreOfficeDownloadPage: () => call('preview_open_libre_office_download_page'),
    showLibreOfficeInstallDialog: () => call('preview_show_libre_office_install_dialog'),
    pickLocalFile: () => call('dialog_open_file'),
    readGatewayLocalConfig: () => call('read_gateway_local_config'),
    writeGatewayLocalConfig: (data) => call('write_gateway_local_config', { data }),
    tolvaneKvGet: (key) => call('tolvane_kv_get', { key }),
    tolvaneKvSet: (key, value) => call('tolvane_kv_set', { key, value }),
    tolvaneKvRemove: (key) => call('tolvane_kv_remove', { key }),
    ensureOpenClawGateway: ({ wsUrl }) => call('ensure_open_claw_gateway', { wsUrl }),
    restartOpenClawGateway: () => call('restart_open_claw_gateway'),
    stopOpenClawGateway: () => call('stop_open_claw_gateway'),
    openclawPluginsInstall: ({ packageSpec, clawhubToken, clawhubRegistry }) =>
      call('openclaw_plugins_install', {
        packageSpec,
        clawhubToken: trimmedOrNull(clawhubToken),
        clawhubRegistry: trimmedOrNull(clawhubRegistry),
      }),
    openclawPluginsPickPackageFile: () => call('plugins_pick_package_file'),
    readOpenClawModelConfig: () => call('read_open_claw_model_config'),
    writeOpenClawModelConfig: (payload) => call('write_open_claw_model_config', { payload }),
    writeOpenClawEnv: (payload) => call('write_open_claw_env', { payload }),
    restoreOpenClawConfigToLatestBackup: () => call('restore_open_claw_config_to_latest_backup'),
    readOpenClawProviders: () => call('read_open_claw_providers'),
    readOpenClawAiSnapshot: () => call('read_open_claw_ai_snapshot'),
    readWorkspaceIdentity: () => call('read_workspace_identity'),
    writeOpenClawProvidersPatch: (payload) => call('write_open_claw_providers_patch', { payload }),
    runOpenclawOnboard: ({ authChoice }) => call('run_openclaw_onboard', { authChoice }),
    runMinimaxOauth: ({ region }) => call('run_minimax_oauth', { region }),
    runOpenaiCodexOauth: () => call('run_openai_codex_oauth'),
    runOpenclawDoctor: (options) =>
      call('run_openclaw_doctor', { repair: options?.repair ?? false, executable: options?.executable ?? null }),
    estimateOpenclawBackupSize: () => call('estimate_openclaw_backup_size'),
    backupOpenclawConfig: () => call('backup_openclaw_config'),
    restoreOpenclawConfig: () => call('restore_openclaw_config'),
    writeChannelConfig: (channelKey, payload) => call('write_channel_config', { channelKey, payload }),
    checkChannelPluginInstalled: (channel) => call('check_channel_plugin_installed', { channel }),
    cleanupChannelResidue: (channel) => call('cleanup_channel_residue', { channel }),
    configureFeishuPlugin: ({ appId, appSecret, domain }) =>
      call('configure_feishu_plugin', { appId, appSecret, domain }),
    startChannelQrFlow: (channel, gatewayUrl, flowId) =>
      call('start_channel_qr_flow', { channel, gatewayUrl, flowId }),
    saveChatAttachment: (base64Data, fileName) => call('save_chat_attachment', { base64Data, fileName }),
    quitApp: () => call('quit_app'),
    getAutostartEnabled: () => call('get_autostart_enabled'),
    setAutostartEnabled: (enabled) => call('set_autostart_enabled', { enabled }),
    getPreventSleepEnabled: () => call('get_prevent_sleep_enabled'),
    setPreventSleepEnabled: (enabled) => call('set_prevent_sleep_enabled', { enabled }),
    getGlobalShortcutKey: () => call('get_global_shortcut_key'),
    setGlobalShortcutKey: (key) => call('set_global_shortcut_key', { key }),
    checkTolvaneUpdate: (options) => call('check_tolvane_update', { endpoint: options?.endpoint ?? null }),
    installTolvaneUpdate: ({ downloadUrl }) => call('install_tolvane_update', { downloadUrl }),
    getOpenClawSetupStatus: () => call('get_open_claw_setup_status'),
    checkOpenclawUpdate: () => call('check_openclaw_update'),
    runEnsureOpenclawWindowsInstall: ({ skipOnboard, upgrade }) =>
      call('run_ensure_openclaw_windows_install', { skipOnboard, upgrade: upgrade ?? false }),
  }
}
