#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvane::config {
namespace {

// The built-in operations the web UI needs, written out independently of the catalogue.
const std::vector<std::string>& expected_builtins() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    auto add = [&](std::string facility, std::vector<std::string> ops) {
      for (const std::string& op : ops) out.push_back("plugin:" + facility + "|" + op);
    };
    add("app", {"version", "name", "shell_version", "identifier", "bundle_type",
                "register_listener", "remove_listener"});
    add("event", {"listen", "unlisten", "emit", "emit_to"});
    add("image", {"new", "from_bytes", "from_path", "rgba", "size"});
    add("menu", {"new",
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
                 "set_icon"});
    add("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                 "basename", "is_absolute"});
    add("resources", {"close"});
    add("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                 "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                 "set_show_menu_on_left_click"});
    add("webview",
        {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    add("window", {"get_all_windows",
                   "scale_factor",
                   "inner_position",
                   "outer_position",
                   "inner_size",
                   "outer_size",
                   "is_fullscreen",
                   "is_minimized",
                   "is_maximized",
                   "is_focused",
                   "is_decorated",
                   "is_resizable",
                   "is_maximizable",
                   "is_minimizable",
                   "is_closable",
                   "is_visible",
                   "is_enabled",
                   "title",
                   "current_monitor",
                   "primary_monitor",
                   "monitor_from_point",
                   "available_monitors",
                   "cursor_position",
                   "theme",
                   "is_always_on_top",
                   "internal_toggle_maximize",
                   "close",
                   "minimize",
                   "toggle_maximize",
                   "start_dragging",
                   "set_size",
                   "set_theme"});
    return out;
  }();
  return keys;
}

std::vector<std::string> admitted_keys() {
  std::vector<std::string> keys(invoke_all_commands().begin(), invoke_all_commands().end());
  keys.insert(keys.end(), expected_builtins().begin(), expected_builtins().end());
  return keys;
}

const PermissionTable& table() {
  static const PermissionTable resolved = [] {
    auto capability = parse_capability(default_capability_json());
    EXPECT_TRUE(capability.ok()) << capability.message();
    auto table = resolve_permissions(build_permission_catalogue(), *capability);
    EXPECT_TRUE(table.ok()) << table.message();
    return std::move(*table);
  }();
  return resolved;
}

constexpr std::uint16_t kPort = 34127;

CallContext from_main(std::string page, std::optional<std::uint16_t> serving = kPort) {
  return CallContext{"main", "main", std::move(page), serving};
}

std::string refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

TEST(PermissionTable, HoldsOneRunOfEntriesPerGrant) {
  const PermissionTable& t = table();
  size_t entries = 0;
  for (const auto& [key, list] : t.allowed) entries += list.size();
  EXPECT_EQ(t.allowed.size(), 178u);
  EXPECT_EQ(entries, 716u);
  EXPECT_EQ(t.allowed.at("plugin:window|is_maximized").size(), 8u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.app_command_check);

  std::set<std::string> expected_keys;
  for (const std::string& key : admitted_keys()) expected_keys.insert(key);
  std::set<std::string> actual_keys;
  for (const auto& [key, list] : t.allowed) actual_keys.insert(key);
  EXPECT_EQ(actual_keys, expected_keys);

  const std::vector<std::string> remote = {"http://127.0.0.1:34127/*", "http://127.0.0.1:34127/",
                                           "http://127.0.0.1:34127"};
  for (const auto& [key, list] : t.allowed) {
    for (size_t i = 0; i < list.size(); ++i) {
      const AdmissionEntry& entry = list[i];
      SCOPED_TRACE(key + " #" + std::to_string(i));
      EXPECT_FALSE(entry.scope_id);
      EXPECT_EQ(entry.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(entry.webviews.empty());
      if (i % 4 == 0) {
        EXPECT_EQ(entry.origin.kind, OriginKind::local);
      } else {
        ASSERT_EQ(entry.origin.kind, OriginKind::remote);
        ASSERT_TRUE(entry.origin.url);
        EXPECT_EQ(entry.origin.url->text(), remote[i % 4 - 1]);
      }
    }
  }
}

TEST(PermissionAdmission, AdmitsEveryGrantedKeyFromEachAdmittedPage) {
  const std::vector<std::string> pages = {
      "tolvane://localhost",
      "http://127.0.0.1:34127",
      "http://127.0.0.1:34127/",
      "http://127.0.0.1:34127/index.html",
      "http://127.0.0.1:34127/index.html?lang=de#/chat",
      "http://127.0.0.1:34127/#settings",
  };
  for (const std::string& page : pages) {
    for (const std::string& key : admitted_keys()) {
      EXPECT_TRUE(admit(table(), key, from_main(page)).ok()) << key << " from " << page;
    }
  }
}

TEST(PermissionAdmission, RefusesEveryOtherCatalogueOperation) {
  std::set<std::string> granted(expected_builtins().begin(), expected_builtins().end());
  PermissionCatalogue catalogue = build_permission_catalogue();
  size_t refused = 0;
  for (const auto& [manifest_key, manifest] : catalogue) {
    if (manifest_key == kAppManifestKey) continue;
    std::string facility =
        manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
    for (const auto& [id, permission] : manifest.permissions) {
      for (const std::string& op : permission.allow) {
        std::string key = "plugin:" + facility + "|" + op;
        Status status = admit(table(), key, from_main("tolvane://localhost"));
        EXPECT_EQ(status.ok(), granted.contains(key)) << key;
        if (!status.ok()) {
          EXPECT_EQ(status.message(), refusal(key));
          ++refused;
        }
      }
    }
  }
  EXPECT_EQ(refused, 74u);
}

TEST(PermissionAdmission, RefusesForeignPages) {
  struct Case {
    std::string page;
    std::optional<std::uint16_t> serving;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:34128/index.html", kPort},  // another port, ours is serving
      {"http://127.0.0.1:34128/index.html", 34128},  // ours moved: the capability still says 34127
      {"http://127.0.0.1:34127/index.html", std::nullopt},  // ours is not running
      {"http://127.0.0.1:34127/index.html", 34128},
      {"http://localhost:34127/index.html", kPort},
      {"https://127.0.0.1:34127/index.html", kPort},
      {"http://127.0.0.1/index.html", kPort},
      {"http://user@127.0.0.1:34127/", kPort},
      {"http://127.0.0.1:34127@evil.example:34127/", kPort},
      {"tolvane://localhost/index.html", kPort},
      {"tolvane://localhost.evil", kPort},
      {"TOLVANE://LOCALHOST ", kPort},
      {"http://tolvane.localhost", kPort},
      {"null", kPort},
      {"", kPort},
      {"data:text/html,<p>x</p>", kPort},
      {"blob:http://127.0.0.1:34127/6e4b", kPort},
      {"blob:tolvane://localhost/6e4b", kPort},
      {"file:///home/user/index.html", kPort},
      {"about:blank", kPort},
  };
  for (const Case& c : cases) {
    for (std::string key : {"quit_app", "plugin:window|close", "plugin:window|is_maximized"}) {
      Status status = admit(table(), key, from_main(c.page, c.serving));
      EXPECT_FALSE(status.ok()) << key << " from '" << c.page << "'";
      if (!status.ok()) {
        EXPECT_EQ(status.message(), refusal(key));
      }
    }
  }
}

TEST(PermissionAdmission, AdmitsOnlyTheMainWindow) {
  struct Case {
    std::string window;
    std::string webview;
  };
  const std::vector<Case> cases = {{"Main", "main"},  {"other", "main"}, {"", "main"},
                                   {"main2", "main"}, {" main", "main"}, {"*", "*"}};
  for (const Case& c : cases) {
    for (std::string page : {"tolvane://localhost", "http://127.0.0.1:34127/"}) {
      CallContext call{c.window, c.webview, page, kPort};
      EXPECT_FALSE(admit(table(), "quit_app", call).ok()) << c.window << " " << page;
      EXPECT_FALSE(admit(table(), "plugin:window|close", call).ok()) << c.window << " " << page;
    }
  }
  CallContext other_webview{"main", "preview", "tolvane://localhost", std::nullopt};
  EXPECT_TRUE(admit(table(), "quit_app", other_webview).ok());
}

TEST(PermissionAdmission, RefusesUngrantedNamesWithTheWholeKey) {
  const std::vector<std::string> keys = {
      "plugin:window|show",
      "plugin:window|hide",
      "plugin:window|set_focus",
      "plugin:window|unminimize",
      "plugin:window|create",
      "plugin:window|set_title",
      "plugin:window|maximize",
      "plugin:webview|create_webview_window",
      "plugin:app|app_hide",
      "plugin:autostart|enable",
      "plugin:autostart|is_enabled",
      "plugin:global-shortcut|register",
      "plugin:log|log",
      "plugin:core:window|close",
      "plugin:window|Close",
      "plugin:window|close ",
      "no_such_command",
      "Quit_app",
      "plugin:quit_app",
      "plugin:app|quit_app",
      "plugin:__app-acl__|quit_app",
      "invoke-all",
      "",
  };
  for (const std::string& key : keys) {
    Status status = admit(table(), key, from_main("tolvane://localhost"));
    ASSERT_FALSE(status.ok()) << key;
    EXPECT_EQ(status.message(), refusal(key));
  }
  EXPECT_TRUE(
      admit(table(), "plugin:webview|internal_toggle_devtools", from_main("tolvane://localhost"))
          .ok());
}

TEST(PermissionAdmission, BareNamesPassUncheckedOnlyWithoutTheAppManifest) {
  PermissionTable open = table();
  open.app_command_check = false;
  CallContext stranger{"other", "other", "null", std::nullopt};
  EXPECT_TRUE(admit(open, "no_such_command", stranger).ok());
  EXPECT_FALSE(admit(open, "plugin:window|close", stranger).ok());
  EXPECT_FALSE(admit(table(), "quit_app", stranger).ok());
}

TEST(PermissionCatalogue, FollowsTheNamingRules) {
  PermissionCatalogue catalogue = build_permission_catalogue();
  const std::vector<std::pair<std::string, size_t>> shape = {
      {"__app-acl__", 1},      {"autostart", 6},   {"core", 0},          {"core:app", 28},
      {"core:event", 8},       {"core:image", 10}, {"core:menu", 44},    {"core:path", 16},
      {"core:resources", 2},   {"core:tray", 22},  {"core:webview", 36}, {"core:window", 152},
      {"global-shortcut", 10}, {"log", 2}};
  ASSERT_EQ(catalogue.size(), shape.size());
  auto it = catalogue.begin();
  for (const auto& [key, permissions] : shape) {
    EXPECT_EQ(it->first, key);
    EXPECT_EQ(it->second.permissions.size(), permissions) << key;
    EXPECT_EQ(it->second.default_set.has_value(), key != kAppManifestKey) << key;
    if (key != kAppManifestKey && key != "core") {
      for (const auto& [id, permission] : it->second.permissions) {
        EXPECT_EQ(permission.identifier, id);
        ASSERT_EQ(permission.allow.size() + permission.deny.size(), 1u) << id;
        bool allows = !permission.allow.empty();
        std::string op = allows ? permission.allow[0] : permission.deny[0];
        for (char& c : op) c = c == '_' ? '-' : c;
        EXPECT_EQ(id, (allows ? "allow-" : "deny-") + op);
      }
    }
    ++it;
  }
  EXPECT_TRUE(catalogue.at("global-shortcut").default_set->permissions.empty());
  EXPECT_EQ(catalogue.at("core").default_set->permissions.front(), "core:path:default");
  EXPECT_EQ(catalogue.at("log").default_set->permissions, std::vector<std::string>{"allow-log"});

  const auto& invoke_all = catalogue.at(std::string(kAppManifestKey)).permissions.at("invoke-all");
  EXPECT_EQ(invoke_all.allow,
            std::vector<std::string>(invoke_all_commands().begin(), invoke_all_commands().end()));
  std::set<std::string_view> unique(invoke_all_commands().begin(), invoke_all_commands().end());
  EXPECT_EQ(unique.size(), 84u);
  EXPECT_TRUE(unique.contains("tolvane_set_app_locale"));
}

}  // namespace
}  // namespace tolvane::config
