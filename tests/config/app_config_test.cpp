#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/window_icon.hpp"

namespace tolvane::config {
namespace {

TEST(AppConfig, DescribesTheFramelessMainWindow) {
  auto config = build_app_config();
  ASSERT_TRUE(config.ok()) << config.message();
  const WindowConfig& window = config->window;

  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.entry, "index.html");
  EXPECT_EQ(window.width, 570);
  EXPECT_EQ(window.height, 920);
  EXPECT_EQ(std::string(window.title), std::string("\xE2\x80\x8B"));
  EXPECT_EQ(window.title.size(), 3u);
  EXPECT_FALSE(window.decorations);
  EXPECT_FALSE(window.centered);
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_TRUE(window.visible && window.focused && window.focusable);
  EXPECT_FALSE(window.always_on_top || window.fullscreen || window.maximized ||
               window.transparent || window.skip_taskbar);
  EXPECT_FALSE(window.devtools);
  EXPECT_TRUE(window.file_drop);
  EXPECT_FALSE(window.https_scheme);
}

TEST(AppConfig, CarriesIdentityAndTheResolvedPermissions) {
  auto config = build_app_config();
  ASSERT_TRUE(config.ok()) << config.message();

  EXPECT_EQ(config->product_name, "Tolvane");
  EXPECT_EQ(config->version_text, "0.8.4");
  EXPECT_EQ(config->identifier, "com.tolvane.app");
  EXPECT_EQ(config->package.version.major, 0u);
  EXPECT_EQ(config->package.version.minor, 8u);
  EXPECT_EQ(config->package.version.patch, 4u);
  EXPECT_EQ(config->package.crate_name, "app");
  EXPECT_EQ(config->enabled_capabilities, std::vector<std::string>{"default"});
  EXPECT_EQ(config->dev_server.host, "localhost");
  EXPECT_EQ(config->dev_server.port, "5173");
  EXPECT_FALSE(config->security.file_path_protocol);
  EXPECT_EQ(config->bundle_icons.front(), "icons/32x32.png");
  EXPECT_EQ(config->bundle_icons.back(), "icons/icon.ico");

  EXPECT_EQ(config->catalogue.size(), 14u);
  EXPECT_EQ(config->permissions.allowed.size(), 178u);
  CallContext call{"main", "main", "tolvane://localhost", std::nullopt};
  EXPECT_TRUE(admit(config->permissions, "tolvane_set_app_locale", call).ok());
}

TEST(AppConfig, AdmitsTheDevServerOnlyInADevBuild) {
  auto config = build_app_config();
  ASSERT_TRUE(config.ok()) << config.message();
  CallContext call{"main", "main", std::string(kDevServerOrigin), std::nullopt};
  EXPECT_EQ(admit(config->permissions, "quit_app", call).ok(), kDevBuild);
}

TEST(SemanticVersionParse, AcceptsOnlyThreeNumbers) {
  auto version = parse_semantic_version("12.0.345");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->major, 12u);
  EXPECT_EQ(version->patch, 345u);
  for (std::string bad : {"", "1", "1.2", "1.2.3.4", "1.2.x", "v1.2.3", "1..3", "-1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tolvane::config

TEST(WindowIcon, IsA32By32RgbaImageWithSomeOpaquePixels) {
  auto icon = tolvane::config::default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.size, 4096u);
  int opaque = 0;
  for (size_t i = 3; i < icon.size; i += 4) opaque += icon.rgba[i] == 0xFF;
  EXPECT_GT(opaque, 100);
}
