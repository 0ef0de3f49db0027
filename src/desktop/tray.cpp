/*
 * Builds the tray icon and its menu, and turns menu clicks into window, page or exit actions. The
 * ids in the menu table are what ties the parts together: the tray backend hands a clicked id
 * back, and the dispatcher compares it with the same literals. Labels follow the application
 * locale at the moment a menu is built, so a locale change needs a whole new menu, which the
 * relabel hook supplies.
 */
#include "desktop/tray.hpp"

#include <filesystem>
#include <string>

#include "config/app_identity.hpp"
#include "core/app_locale.hpp"
#include "core/kv_store.hpp"
#include "core/launch_log.hpp"
#include "platform/app_paths.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The icon file goes where only this user writes: the session's runtime folder, else the data
// folder.
Result<fs::path> tray_image_folder() {
  // A subfolder named by the identifier keeps the icon apart from other programs' files in the
  // runtime folder.
  if (auto runtime = platform::app_paths()->runtime_dir) return *runtime / config::kIdentifier;
  return kv_data_dir();
}

}  // namespace

std::vector<platform::TrayMenuItem> build_tray_menu() {
  bool en = app_locale_is_en();
  // An id changed here must change in on_tray_menu_event too, or its click does nothing.
  return {
      {"show", en ? "Show Tolvane" : "显示 Tolvane"},
      {"new_chat", en ? "New Chat" : "新建对话"},
      {"open_settings", en ? "Open Settings" : "打开设置"},
      {"check_update", en ? "Check for Updates" : "检查更新"},
      {"", "", true},
      {"quit", en ? "Quit Tolvane" : "退出 Tolvane"},
  };
}

Status setup_tray(AppHandle& app, const config::WindowIcon& icon) {
  // Must come before the menu is built, since the labels and the error text below depend on the
  // locale.
  detect_system_locale();
  std::vector<platform::TrayMenuItem> menu = build_tray_menu();
  // The sign checks come first because a negative side cast to size_t would become huge. Four
  // bytes a pixel: a 32 by 32 icon needs at least 4096.
  if (icon.rgba == nullptr || icon.width <= 0 || icon.height <= 0 ||
      icon.size < static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4) {
    return make_error(app_locale_is_en() ? "Default window icon not found" : "未找到默认窗口图标");
  }
  auto folder = tray_image_folder();
  if (!folder) return folder.error();
  platform::TrayIconSpec spec{std::string(kTrayIconId),
                              std::string(config::kProductName),
                              icon.rgba,
                              icon.width,
                              icon.height,
                              *folder};
  // The callback keeps a reference to `app`, so the handle must outlive the tray icon.
  auto created = platform::tray().create(
      spec, menu, [&app](const std::string& id) { on_tray_menu_event(app, id); });
  if (!created) return created;
  append_launch_log("tray: tray icon created");
  return {};
}

void rebuild_tray_menu() {
  std::vector<platform::TrayMenuItem> menu = build_tray_menu();
  platform::TrayBackend& tray = platform::tray();
  // A locale can change while no icon exists, for instance after setup_tray failed.
  if (!tray.exists()) return;
  (void)tray.set_menu(menu);
}

void install_tray_relabel_hook() {
  set_app_locale_changed_hook(rebuild_tray_menu);
}

void on_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == "show") {
    app.show_main_window();
  } else if (id == "new_chat" || id == "open_settings" || id == "check_update") {
    // These three are carried out by the page; an id matching no branch is ignored.
    emit_tray_action(app, id);
  } else if (id == "quit") {
    append_launch_log("tray: user chose quit");
    app.request_exit(0);
  }
}

void emit_tray_action(AppHandle& app, std::string_view id) {
  app.show_main_window();
  app.emit(kTrayActionEvent, nlohmann::json(std::string(id)));
}

}  // namespace tolvane
