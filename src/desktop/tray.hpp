#pragma once

#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "config/window_icon.hpp"
#include "ipc/app_handle.hpp"
#include "platform/tray.hpp"

namespace tolvane {

inline constexpr std::string_view kTrayIconId = "tolvane-tray";
inline constexpr std::string_view kTrayActionEvent = "tolvane-tray-action";

// The tray menu in the application locale: show, new_chat, open_settings, check_update, a
// separator, quit.
std::vector<platform::TrayMenuItem> build_tray_menu();

// Creates the tray icon with its menu; the caller logs a failure and goes on without a tray.
// Runs on the GUI thread at set-up.
Status setup_tray(AppHandle& app, const config::WindowIcon& icon = config::default_window_icon());

// Relabels the menu after a locale change; does nothing without a tray icon. Any thread.
void rebuild_tray_menu();

// Makes locale changes relabel the tray menu. Set-up calls it once.
void install_tray_relabel_hook();

void on_tray_menu_event(AppHandle& app, std::string_view id);

// Brings the window forward, then hands the item to the web UI as `tolvane-tray-action`.
void emit_tray_action(AppHandle& app, std::string_view id);

}  // namespace tolvane
