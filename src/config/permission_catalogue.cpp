// The built-in facilities' operations and default sets, and the application's own command list.
// Every built-in operation gets an allow- and a deny- permission; nothing else is built in.

#include <array>

#include "config/permissions.hpp"

namespace tolvane::config {
namespace {

using Names = std::span<const std::string_view>;

// These names are the exact keys that admit looks up, since call_key adds no prefix to the
// application's own commands. The array size must change with the list: too many entries do not
// compile, and too few leave empty names at the end that would be granted along with the rest.
constexpr std::array<std::string_view, 84> kAppCommands = {
    "backup_openclaw_config",
    "check_channel_plugin_installed",
    "check_openclaw_update",
    "check_tolvane_update",
    "clawhub_download_skill_zip",
    "clawhub_package_detail",
    "clawhub_packages_search",
    "clawhub_skill_detail",
    "cleanup_channel_residue",
    "configure_feishu_plugin",
    "dialog_open_file",
    "dialog_save_base64_file",
    "ensure_open_claw_gateway",
    "estimate_openclaw_backup_size",
    "file_save_copy_as",
    "gateway_tunnel_close",
    "gateway_tunnel_open",
    "gateway_tunnel_send",
    "gateway_tunnel_send_many",
    "get_autostart_enabled",
    "get_global_shortcut_key",
    "get_open_claw_setup_status",
    "get_prevent_sleep_enabled",
    "install_tolvane_update",
    "openclaw_plugins_inspect",
    "openclaw_plugins_install",
    "openclaw_plugins_list",
    "openclaw_plugins_set_enabled",
    "openclaw_plugins_uninstall",
    "openclaw_plugins_update",
    "openclaw_skills_check",
    "openclaw_skills_info",
    "openclaw_skills_install",
    "openclaw_skills_list",
    "openclaw_skills_search",
    "openclaw_skills_uninstall",
    "openclaw_skills_update",
    "plugins_pick_package_file",
    "preview_libre_office_status",
    "preview_open_libre_office_download_page",
    "preview_open_local",
    "preview_show_libre_office_install_dialog",
    "quit_app",
    "read_gateway_local_config",
    "read_open_claw_ai_snapshot",
    "read_open_claw_model_config",
    "read_open_claw_providers",
    "read_workspace_identity",
    "restart_open_claw_gateway",
    "restore_open_claw_config_to_latest_backup",
    "restore_openclaw_config",
    "run_ensure_openclaw_windows_install",
    "run_minimax_oauth",
    "run_openai_codex_oauth",
    "run_openclaw_doctor",
    "run_openclaw_onboard",
    "save_chat_attachment",
    "set_autostart_enabled",
    "set_global_shortcut_key",
    "set_prevent_sleep_enabled",
    "shell_copy_local_file_for_share",
    "shell_open_external_url",
    "shell_open_file_url",
    "shell_prepare_email_with_local_file",
    "skills_default_install_root",
    "skills_delete",
    "skills_install_from_folder",
    "skills_install_zip_base64",
    "skills_install_zip_path",
    "skills_list_installed",
    "skills_pick_folder",
    "skills_pick_zip_file",
    "start_channel_qr_flow",
    "stop_open_claw_gateway",
    "tolvane_kv_get",
    "tolvane_kv_remove",
    "tolvane_kv_set",
    "tolvane_set_app_locale",
    "write_channel_config",
    "write_gateway_local_config",
    "write_open_claw_env",
    "write_open_claw_model_config",
    "write_open_claw_providers_patch",
    "write_open_claw_skill_enabled",
};

// Operations in a facility's default set, in the set's order, then the rest.
constexpr std::string_view kAppDefault[] = {"version",        "name",        "shell_version",
                                            "identifier",     "bundle_type", "register_listener",
                                            "remove_listener"};
// These operations get permissions as well but stay out of the default set, so "core:app:default"
// does not reach them. A capability has to name one, as in "core:app:allow-app-hide".
constexpr std::string_view kAppOther[] = {
    "app_hide",          "app_show",      "default_window_icon", "fetch_data_store_identifiers",
    "remove_data_store", "set_app_theme", "set_dock_visibility"};

// The default set covers the whole facility, so its row below has no second list.
constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

// `new` also occurs in the menu and tray lists. The names do not clash, because each facility has
// its own manifest and the call keys differ: "plugin:image|new" and "plugin:menu|new".
constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba", "size"};

// `set_as_window_menu` and `set_as_windows_menu_for_nsapp` are separate operations with separate
// permissions, despite the near-identical spelling.
constexpr std::string_view kMenuDefault[] = {"new",
                                             "append",
                                             "prepend",
                                             "insert",
                                             "remove",
                                             "remove_at",
                                             "items",
                                             "get",
                                             "popup",
                                             "create_default",
                                             "set_as_app_menu",
                                             "set_as_window_menu",
                                             "text",
                                             "set_text",
                                             "is_enabled",
                                             "set_enabled",
                                             "set_accelerator",
                                             "set_as_windows_menu_for_nsapp",
                                             "set_as_help_menu_for_nsapp",
                                             "is_checked",
                                             "set_checked",
                                             "set_icon"};

// An operation added here is granted at once to every capability that holds "core:path:default" or
// "core:default".
constexpr std::string_view kPathDefault[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute"};

// An array even for one name, so that it converts to Names like the other lists.
constexpr std::string_view kResourcesDefault[] = {"close"};

// `set_icon` is in the default set here and for menus, but not for windows; a grant of
// "core:default" therefore covers two of the three.
constexpr std::string_view kTrayDefault[] = {"new",
                                             "get_by_id",
                                             "remove_by_id",
                                             "set_icon",
                                             "set_menu",
                                             "set_tooltip",
                                             "set_title",
                                             "set_visible",
                                             "set_temp_dir_path",
                                             "set_icon_as_template",
                                             "set_show_menu_on_left_click"};

// Apart from the developer tools toggle, these only read state.
constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "webview_position",
                                                "webview_size", "internal_toggle_devtools"};
// Each needs a grant by name. "core:webview:allow-print" leads to the manifest "core:webview", the
// permission "allow-print" and finally the call key "plugin:webview|print".
constexpr std::string_view kWebviewOther[] = {"clear_all_browsing_data",
                                              "create_webview",
                                              "create_webview_window",
                                              "print",
                                              "reparent",
                                              "set_webview_auto_resize",
                                              "set_webview_background_color",
                                              "set_webview_focus",
                                              "set_webview_position",
                                              "set_webview_size",
                                              "set_webview_zoom",
                                              "webview_close",
                                              "webview_hide",
                                              "webview_show"};

// `internal_toggle_maximize` is part of the default set, while the plain `toggle_maximize` is in
// the list below and needs its own grant.
constexpr std::string_view kWindowDefault[] = {"get_all_windows",    "scale_factor",
                                               "inner_position",     "outer_position",
                                               "inner_size",         "outer_size",
                                               "is_fullscreen",      "is_minimized",
                                               "is_maximized",       "is_focused",
                                               "is_decorated",       "is_resizable",
                                               "is_maximizable",     "is_minimizable",
                                               "is_closable",        "is_visible",
                                               "is_enabled",         "title",
                                               "current_monitor",    "primary_monitor",
                                               "monitor_from_point", "available_monitors",
                                               "cursor_position",    "theme",
                                               "is_always_on_top",   "internal_toggle_maximize"};
// The two groups differ only for the reader: facility_manifest gives every entry the same pair of
// permissions and keeps all of them out of the default set. Moving a name between the groups
// changes nothing; moving it to kWindowDefault widens each grant of "core:window:default" and
// "core:default".
constexpr std::string_view kWindowOther[] = {
    // What the frameless title row needs, granted by name.
    "close", "minimize", "toggle_maximize", "start_dragging", "set_size", "set_theme",
    // Never granted.
    "center", "create", "destroy", "hide", "maximize", "request_user_attention",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable",
    "set_shadow", "set_simple_fullscreen", "set_size_constraints", "set_skip_taskbar", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_resize_dragging",
    "unmaximize", "unminimize"};

// This facility is not part of `core`, so "core:default" does not include it and a capability has
// to list "autostart:default" or single permissions.
constexpr std::string_view kAutostartDefault[] = {"enable", "disable", "is_enabled"};

// With no default list the default set still exists but is empty: "global-shortcut:default"
// resolves and grants nothing instead of failing as unknown.
constexpr std::string_view kGlobalShortcutOther[] = {"is_registered", "register", "register_all",
                                                     "unregister", "unregister_all"};

// Facility and operation share a name, which gives the call key "plugin:log|log".
constexpr std::string_view kLogDefault[] = {"log"};

// Holds views of the constant arrays above and owns nothing; those arrays live as long as the
// program.
struct Facility {
  // What stands before the last colon of a reference: "core:window" in "core:window:allow-close".
  std::string_view manifest_key;
  Names defaults;
  // Given permissions but left out of the default set.
  Names others;
};

// Keys must be unique. The catalogue is filled with emplace, which keeps an existing entry, so a
// second row with the same key would be dropped without an error.
const Facility kFacilities[] = {
    {"autostart", kAutostartDefault, {}},
    {"core:app", kAppDefault, kAppOther},
    {"core:event", kEventDefault, {}},
    {"core:image", kImageDefault, {}},
    {"core:menu", kMenuDefault, {}},
    {"core:path", kPathDefault, {}},
    {"core:resources", kResourcesDefault, {}},
    {"core:tray", kTrayDefault, {}},
    {"core:webview", kWebviewDefault, kWebviewOther},
    {"core:window", kWindowDefault, kWindowOther},
    {"global-shortcut", {}, kGlobalShortcutOther},
    {"log", kLogDefault, {}},
};

// The combined default set of `core`, in its stored order.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// Only permission identifiers are hyphenated: `set_icon` becomes "set-icon". The operation stored
// inside the permission keeps its underscores, because the call key is built from it.
std::string hyphenated(std::string_view operation) {
  std::string out(operation);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Used both for the manifest's keys and for the default set's references. If the two were spelled
// differently, expanding the set would fail with an unknown permission.
std::string allow_id(std::string_view operation) {
  return "allow-" + hyphenated(operation);
}

// Gives every operation two permissions, one that only allows it and one that only denies it. For
// `emit_to` these are "allow-emit-to" and "deny-emit-to", each holding the single operation
// "emit_to".
PermissionManifest facility_manifest(const Facility& facility) {
  PermissionManifest manifest;
  PermissionSet defaults{"default", {}};
  for (Names names : {facility.defaults, facility.others}) {
    for (std::string_view op : names) {
      std::string allow = allow_id(op);
      std::string deny = "deny-" + hyphenated(op);
      manifest.permissions.emplace(allow, Permission{allow, {std::string(op)}, {}});
      manifest.permissions.emplace(deny, Permission{deny, {}, {std::string(op)}});
    }
  }
  // Only allow identifiers enter the default set. They are stored bare, without the manifest key,
  // because expand reads a bare name inside a set as local to that manifest.
  for (std::string_view op : facility.defaults) defaults.permissions.push_back(allow_id(op));
  // Assigned even when empty, since expand treats a manifest without a default set as an unknown
  // reference.
  manifest.default_set = std::move(defaults);
  return manifest;
}

}  // namespace

// The span points at a constant array, so it stays valid for the whole run.
std::span<const std::string_view> invoke_all_commands() {
  return kAppCommands;
}

// Builds a new catalogue on each call, with manifests of three kinds: the application's commands,
// the combined `core` set and one for each facility. Every reference in a capability must resolve
// to one of them.
PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;

  // This manifest gets no default set, so a bare "default" in a capability is an unknown
  // permission.
  PermissionManifest app;
  std::vector<std::string> commands(kAppCommands.begin(), kAppCommands.end());
  // One permission covers the whole list, so a capability grants all application commands or none.
  // There is no deny counterpart.
  app.permissions.emplace("invoke-all", Permission{"invoke-all", std::move(commands), {}});
  // The presence of this entry also sets app_command_check in the resolved table. Without it admit
  // would let application commands through unchecked.
  catalogue.emplace(kAppManifestKey, std::move(app));

  // `core` holds references only. "core:default" expands to "core:path:default" and the others,
  // and each of those to the allow permissions of its own facility. The entries carry their full
  // manifest key because a bare name would be looked up in `core` itself.
  PermissionManifest core;
  core.default_set = PermissionSet{
      "default", std::vector<std::string>(std::begin(kCoreDefault), std::end(kCoreDefault))};
  catalogue.emplace("core", std::move(core));

  for (const Facility& facility : kFacilities) {
    catalogue.emplace(facility.manifest_key, facility_manifest(facility));
  }
  return catalogue;
}

}  // namespace tolvane::config
