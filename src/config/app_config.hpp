#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "config/app_identity.hpp"
#include "config/permissions.hpp"

namespace tolvane::config {

#ifdef TOLVANE_DEV_BUILD
inline constexpr bool kDevBuild = true;
#else
inline constexpr bool kDevBuild = false;
#endif

// Where a development build loads the web UI from (a live Vite server) instead of the embedded
// assets; its origin counts as the embedded one only in such a build.
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";
inline constexpr std::string_view kDevServerOrigin = "http://localhost:5173";

// One zero-width space: the taskbar entry shows no text, yet the title is not empty.
inline constexpr std::string_view kMainWindowTitle = "\xE2\x80\x8B";

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

// The one window, created at start-up. Sizes are logical pixels. Settings that only other
// platforms know are left out.
struct WindowConfig {
  std::string_view label = kMainWindowLabel;
  std::string_view entry = "index.html";  // served from the embedded asset table
  int width = 570;                        // inner size
  int height = 920;
  bool centered = false;  // the system places the window
  bool prevent_overflow = false;
  std::string_view title = kMainWindowTitle;
  bool decorations = false;  // the web UI draws its own title row
  bool title_hidden = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool file_drop = true;
  bool devtools = false;
  bool javascript = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool https_scheme = false;
  bool link_preview = true;
};

struct SecuritySettings {
  bool content_security_policy = false;  // the entry page carries its own in a meta element
  bool freeze_prototype = false;
  bool file_path_protocol = false;  // pages read local files only through commands
  bool isolation_frame = false;
};

struct PackageInfo {
  std::string_view name = kProductName;
  SemanticVersion version;
  std::string_view authors = "Tolvane";
  std::string_view description = "Tolvane";
  std::string_view crate_name = "app";
};

struct AppConfig {
  std::string_view product_name = kProductName;
  std::string_view version_text = kVersion;
  std::string_view identifier = kIdentifier;
  WindowConfig window;  // the only window
  UrlParts dev_server;  // used only by a development build
  SecuritySettings security;
  bool global_script_interface = true;
  std::vector<std::string_view> bundle_icons;
  PackageInfo package;
  std::vector<std::string> enabled_capabilities;
  PermissionCatalogue catalogue;
  PermissionTable permissions;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Builds the whole record from constants and resolves the compiled-in capability. Run once at
// start-up, on a thread with a large stack, before the application is built.
Result<AppConfig> build_app_config();

}  // namespace tolvane::config
