#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/permissions.hpp"

namespace tolvane::config {
namespace {

TEST(PermissionResolution, AppendsRepeatedGrantsAndHonoursDenials) {
  Capability capability{"test",
                        {"ma?n"},
                        {},
                        true,
                        {"http://127.0.0.1:9/app/*"},
                        {"core:window:allow-close", "core:window:allow-close",
                         "core:window:deny-minimize", "core:window:allow-minimize"}};
  auto resolved = resolve_permissions(build_permission_catalogue(), capability);
  ASSERT_TRUE(resolved.ok()) << resolved.message();
  EXPECT_EQ(resolved->allowed.at("plugin:window|close").size(), 4u);
  EXPECT_EQ(resolved->denied.at("plugin:window|minimize").size(), 2u);

  CallContext call{"main", "", "http://127.0.0.1:9/app/x", 9};
  EXPECT_TRUE(admit(*resolved, "plugin:window|close", call).ok());
  EXPECT_FALSE(admit(*resolved, "plugin:window|minimize", call).ok());
  call.origin = "http://127.0.0.1:9/other";
  EXPECT_FALSE(admit(*resolved, "plugin:window|close", call).ok());
}

TEST(PermissionResolution, AdmitsByWebviewLabelWhenTheCapabilityNamesOne) {
  Capability capability{"test", {"main"}, {"preview-*"}, true, {}, {"invoke-all"}};
  auto resolved = resolve_permissions(build_permission_catalogue(), capability);
  ASSERT_TRUE(resolved.ok()) << resolved.message();
  CallContext call{"other", "preview-1", "tolvane://localhost", std::nullopt};
  EXPECT_TRUE(admit(*resolved, "quit_app", call).ok());
  call.webview_label = "editor";
  EXPECT_FALSE(admit(*resolved, "quit_app", call).ok());
}

TEST(PermissionResolution, RejectsBrokenInputs) {
  auto with = [](std::vector<std::string> permissions, std::string window, std::string url) {
    return Capability{"test", {std::move(window)}, {},
                      true,   {std::move(url)},    std::move(permissions)};
  };
  const std::vector<Capability> cases = {
      with({"core:window:allow-fly"}, "main", "http://127.0.0.1:1"),
      with({"core:nothing:default"}, "main", "http://127.0.0.1:1"),
      with({"global-shortcut:allow-nothing"}, "main", "http://127.0.0.1:1"),
      with({"no-such-app-permission"}, "main", "http://127.0.0.1:1"),
      with({"invoke-all"}, "ma[in", "http://127.0.0.1:1"),
      with({"invoke-all"}, "main", "127.0.0.1:34127"),
      with({"invoke-all"}, "main", "http://127.0.0.1:34127/:id"),
      with({"invoke-all"}, "main", "http://127.0.0.1:port"),
  };
  for (const Capability& capability : cases) {
    EXPECT_FALSE(resolve_permissions(build_permission_catalogue(), capability).ok())
        << capability.permissions[0] << " " << capability.windows[0] << " "
        << capability.remote_urls[0];
  }
}

TEST(CapabilityFile, ParsesTheCompiledInCapability) {
  auto capability = parse_capability(default_capability_json());
  ASSERT_TRUE(capability.ok()) << capability.message();
  EXPECT_EQ(capability->identifier, "default");
  EXPECT_EQ(capability->windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(capability->local);
  EXPECT_EQ(capability->remote_urls.size(), 3u);
  EXPECT_EQ(capability->permissions.front(), "core:default");
  EXPECT_EQ(capability->permissions.back(), "invoke-all");

  for (std::string text :
       {"", "[]", "{\"windows\":[\"main\"],\"permissions\":[]}",
        "{\"identifier\":\"x\",\"windows\":\"main\",\"permissions\":[]}",
        "{\"identifier\":\"x\",\"windows\":[1],\"permissions\":[]}",
        "{\"identifier\":\"x\",\"windows\":[],\"permissions\":[],\"local\":1}",
        "{\"identifier\":\"x\",\"windows\":[],\"permissions\":[],\"remote\":[]}"}) {
    EXPECT_FALSE(parse_capability(text).ok()) << text;
  }
}

TEST(BuiltinKeys, SplitAtTheFirstBar) {
  auto split = split_builtin_key("plugin:global-shortcut|register|x");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->facility, "global-shortcut");
  EXPECT_EQ(split->operation, "register|x");
  EXPECT_FALSE(split_builtin_key("quit_app"));
  EXPECT_FALSE(split_builtin_key("plugin:quit_app"));
  EXPECT_FALSE(split_builtin_key("window|close"));
  EXPECT_TRUE(is_builtin_key("plugin:window|close"));
  EXPECT_FALSE(is_builtin_key("Plugin:window|close"));
}
}  // namespace
}  // namespace tolvane::config
