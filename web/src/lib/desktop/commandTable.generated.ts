// Generated from the native command table: `cmake --build build/main --target command_map_ts`.
// Do not edit; a native test fails when this file and the table differ.

export const COMMAND_TABLE = {
  tolvane_kv_get: { args: { key: 'text' }, mode: 'serial', available: true },
  tolvane_kv_set: { args: { key: 'text', value: 'text' }, mode: 'serial', available: true },
  tolvane_kv_remove: { args: { key: 'text' }, mode: 'serial', available: true },
  tolvane_set_app_locale: { args: { locale: 'text' }, mode: 'serial', available: true },
  get_autostart_enabled: { args: {}, mode: 'serial', available: true },
  set_autostart_enabled: { args: { enabled: 'bool' }, mode: 'serial', available: true },
  get_global_shortcut_key: { args: {}, mode: 'serial', available: true },
  set_global_shortcut_key: { args: { key: 'text' }, mode: 'serial', available: true },
  get_prevent_sleep_enabled: { args: {}, mode: 'serial', available: true },
  set_prevent_sleep_enabled: { args: { enabled: 'bool' }, mode: 'serial', available: true },
  quit_app: { args: {}, mode: 'serial', available: true },
  check_tolvane_update: { args: { endpoint: 'optText' }, mode: 'blocking', available: true },
  install_tolvane_update: { args: { downloadUrl: 'text' }, mode: 'blocking', available: true },
  read_gateway_local_config: { args: {}, mode: 'serial', available: true },
  write_gateway_local_config: { args: { data: 'json' }, mode: 'serial', available: true },
  restart_open_claw_gateway: { args: {}, mode: 'blocking', available: true },
  stop_open_claw_gateway: { args: {}, mode: 'blocking', available: true },
  ensure_open_claw_gateway: { args: { wsUrl: 'text' }, mode: 'blocking', available: true },
  gateway_tunnel_open: { args: { wsUrl: 'text', token: 'optText', password: 'optText' }, mode: 'blocking', available: true },
  gateway_tunnel_send: { args: { text: 'text' }, mode: 'async', available: true },
  gateway_tunnel_send_many: { args: { texts: 'json' }, mode: 'async', available: true },
  gateway_tunnel_close: { args: {}, mode: 'async', available: true },
  get_open_claw_setup_status: { args: {}, mode: 'serial', available: true },
  run_ensure_openclaw_windows_install: { args: { skipOnboard: 'bool', upgrade: 'optBool' }, mode: 'blocking', available: true },
  check_openclaw_update: { args: {}, mode: 'blocking', available: true },
  openclaw_plugins_install: { args: { packageSpec: 'text', clawhubToken: 'optText', clawhubRegistry: 'optText' }, mode: 'blocking', available: true },
  openclaw_plugins_list: { args: { enabledOnly: 'optBool' }, mode: 'blocking', available: true },
  openclaw_plugins_inspect: { args: { pluginId: 'text' }, mode: 'blocking', available: true },
  openclaw_plugins_set_enabled: { args: { pluginId: 'text', enabled: 'bool' }, mode: 'blocking', available: true },
  openclaw_plugins_update: { args: { pluginId: 'text' }, mode: 'blocking', available: true },
  openclaw_plugins_uninstall: { args: { pluginId: 'text' }, mode: 'blocking', available: true },
  openclaw_skills_list: { args: { eligibleOnly: 'optBool', verbose: 'optBool' }, mode: 'blocking', available: true },
  openclaw_skills_search: { args: { query: 'text', limit: 'optU32', clawhubToken: 'optText', clawhubRegistry: 'optText' }, mode: 'blocking', available: true },
  openclaw_skills_install: { args: { skillSlug: 'text', version: 'optText', clawhubToken: 'optText', clawhubRegistry: 'optText' }, mode: 'blocking', available: true },
  openclaw_skills_update: { args: { skillName: 'text', clawhubToken: 'optText', clawhubRegistry: 'optText' }, mode: 'blocking', available: true },
  openclaw_skills_uninstall: { args: { skillName: 'text' }, mode: 'blocking', available: true },
  openclaw_skills_info: { args: { skillName: 'text' }, mode: 'blocking', available: true },
  openclaw_skills_check: { args: {}, mode: 'blocking', available: true },
  plugins_pick_package_file: { args: {}, mode: 'blocking', available: true },
  run_openclaw_doctor: { args: { repair: 'optBool', executable: 'optText' }, mode: 'blocking', available: true },
  run_openclaw_onboard: { args: { authChoice: 'text' }, mode: 'blocking', available: true },
  read_open_claw_model_config: { args: {}, mode: 'serial', available: true },
  write_open_claw_model_config: { args: { payload: 'json' }, mode: 'serial', available: true },
  write_open_claw_env: { args: { payload: 'json' }, mode: 'serial', available: true },
  restore_open_claw_config_to_latest_backup: { args: {}, mode: 'serial', available: true },
  read_open_claw_providers: { args: {}, mode: 'serial', available: true },
  read_open_claw_ai_snapshot: { args: {}, mode: 'serial', available: true },
  write_open_claw_providers_patch: { args: { payload: 'json' }, mode: 'serial', available: true },
  run_minimax_oauth: { args: { region: 'text' }, mode: 'blocking', available: true },
  run_openai_codex_oauth: { args: {}, mode: 'blocking', available: true },
  write_channel_config: { args: { channelKey: 'text', payload: 'json' }, mode: 'serial', available: true },
  check_channel_plugin_installed: { args: { channel: 'text' }, mode: 'serial', available: true },
  cleanup_channel_residue: { args: { channel: 'text' }, mode: 'serial', available: true },
  configure_feishu_plugin: { args: { appId: 'text', appSecret: 'text', domain: 'text' }, mode: 'serial', available: true },
  start_channel_qr_flow: { args: { channel: 'text', gatewayUrl: 'text', flowId: 'text' }, mode: 'async', available: true },
  skills_default_install_root: { args: {}, mode: 'serial', available: true },
  skills_list_installed: { args: { installRoot: 'text' }, mode: 'serial', available: true },
  skills_install_zip_base64: { args: { installRoot: 'text', slug: 'text', zipBase64: 'text', origin: 'optJson' }, mode: 'serial', available: true },
  skills_install_zip_path: { args: { installRoot: 'text', slug: 'text', zipPath: 'text' }, mode: 'serial', available: true },
  skills_install_from_folder: { args: { installRoot: 'text', slug: 'text', sourcePath: 'text' }, mode: 'serial', available: true },
  skills_delete: { args: { installRoot: 'text', slug: 'text' }, mode: 'serial', available: true },
  skills_pick_zip_file: { args: {}, mode: 'blocking', available: true },
  skills_pick_folder: { args: {}, mode: 'blocking', available: true },
  write_open_claw_skill_enabled: { args: { skillKey: 'text', enabled: 'bool' }, mode: 'serial', available: true },
  clawhub_packages_search: { args: { query: 'text', limit: 'optU32', family: 'optText', channel: 'optText', clawhubToken: 'optText', clawhubRegistry: 'optText' }, mode: 'blocking', available: true },
  clawhub_package_detail: { args: { name: 'text', clawhubToken: 'optText', clawhubRegistry: 'optText' }, mode: 'blocking', available: true },
  clawhub_skill_detail: { args: { slug: 'text', clawhubToken: 'optText', clawhubRegistry: 'optText' }, mode: 'blocking', available: true },
  clawhub_download_skill_zip: { args: { slug: 'text', version: 'optText', clawhubToken: 'optText', clawhubRegistry: 'optText' }, mode: 'blocking', available: true },
  preview_open_local: { args: { fileUrl: 'text' }, mode: 'blocking', available: true },
  preview_libre_office_status: { args: {}, mode: 'blocking', available: true },
  preview_open_libre_office_download_page: { args: {}, mode: 'serial', available: true },
  preview_show_libre_office_install_dialog: { args: {}, mode: 'blocking', available: true },
  shell_open_file_url: { args: { fileUrl: 'text' }, mode: 'serial', available: true },
  shell_open_external_url: { args: { url: 'text' }, mode: 'serial', available: true },
  dialog_save_base64_file: { args: { base64Data: 'text', defaultFileName: 'text' }, mode: 'blocking', available: true },
  save_chat_attachment: { args: { base64Data: 'text', fileName: 'text' }, mode: 'serial', available: true },
  file_save_copy_as: { args: { fileUrl: 'text' }, mode: 'blocking', available: true },
  shell_prepare_email_with_local_file: { args: { fileUrl: 'text' }, mode: 'blocking', available: true },
  shell_copy_local_file_for_share: { args: { fileUrl: 'text', label: 'optText' }, mode: 'serial', available: true },
  dialog_open_file: { args: {}, mode: 'blocking', available: true },
  read_workspace_identity: { args: {}, mode: 'serial', available: true },
  estimate_openclaw_backup_size: { args: {}, mode: 'blocking', available: true },
  backup_openclaw_config: { args: {}, mode: 'blocking', available: true },
  restore_openclaw_config: { args: {}, mode: 'blocking', available: true },
} as const

export type CommandName = keyof typeof COMMAND_TABLE
export type ArgKind = 'text' | 'bool' | 'json' | 'optText' | 'optBool' | 'optU32' | 'optJson'

interface KindTypes {
  text: string
  bool: boolean
  json: unknown
  optText: string | null
  optBool: boolean | null
  optU32: number | null
  optJson: unknown
}

type Specs<N extends CommandName> = (typeof COMMAND_TABLE)[N]['args']
type RequiredKeys<S> = { [K in keyof S]: S[K] extends 'text' | 'bool' | 'json' ? K : never }[keyof S]

/** The argument object a command takes: required kinds required, optional ones optional. */
export type CommandArgs<N extends CommandName> = {
  [K in RequiredKeys<Specs<N>>]: KindTypes[Specs<N>[K] & ArgKind]
} & {
  [K in Exclude<keyof Specs<N>, RequiredKeys<Specs<N>>>]?: KindTypes[Specs<N>[K] & ArgKind]
}
