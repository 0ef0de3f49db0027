/*
 * Drives the tray icon's set-up, menu labels and menu actions against a fake tray and a fake app,
 * so the tests need no desktop. The fixture installs the fake tray process-wide, moves the temp
 * and runtime folders into a throwaway folder and clears the app locale before and after each
 * test. A test then picks a language through LANGUAGE or the stored locale, calls setup_tray and
 * looks at what the fakes and the launch log recorded. The tray, the locale and the locale hook
 * are global state, so what one test sets has to be undone before the next.
 */
#include "desktop/tray.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_locale.hpp"
#include "core/launch_log.hpp"
#include "support/facility_fakes.hpp"
#include "support/fake_app.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using platform::TrayMenuItem;
using testing::FakeApp;
using testing::FakeTray;
using testing::ScopedAppPaths;
using testing::ScopedEnv;
using testing::TempFolder;

// Compared as a whole vector, so an added, missing or moved entry fails as well as a wrong label.
const std::vector<TrayMenuItem> kEnglishMenu = {
    {"show", "Show Tolvane"},
    {"new_chat", "New Chat"},
    {"open_settings", "Open Settings"},
    {"check_update", "Check for Updates"},
    {"", "", true},
    {"quit", "Quit Tolvane"},
};
const std::vector<TrayMenuItem> kChineseMenu = {
    {"show", "显示 Tolvane"},     {"new_chat", "新建对话"}, {"open_settings", "打开设置"},
    {"check_update", "检查更新"}, {"", "", true},           {"quit", "退出 Tolvane"},
};

// A file that can't be opened reads as an empty string, so a check that a log line is absent also
// passes when there is no log at all.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ShellTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    platform::set_tray_for_tests(&tray_);
    reset_app_locale_for_tests();
  }
  void TearDown() override {
    // The hook outlives the test that installed it; left in place, it would run on a locale change
    // made by a later test.
    set_app_locale_changed_hook(nullptr);
    platform::set_tray_for_tests(nullptr);
    reset_app_locale_for_tests();
  }

  // Declared first because the path overrides below are built from its path, and members are
  // destroyed in reverse order, so the folder outlasts them.
  TempFolder root_{"shell_tray_test"};
  ScopedAppPaths tmp_{&platform::AppPaths::temp_dir, root_.path()};
  // The runtime folder holds the launch log too, so it is there from the start.
  bool run_made_ = std::filesystem::create_directories(root_.path() / "run");
  ScopedAppPaths runtime_{&platform::AppPaths::runtime_dir, root_.path() / "run"};
  // With these three unset, the language of the machine running the tests can't pick the menu;
  // tests that need a language set LANGUAGE themselves.
  ScopedEnv language_{"LANGUAGE", std::nullopt};
  ScopedEnv lang_{"LANG", std::nullopt};
  ScopedEnv lc_all_{"LC_ALL", std::nullopt};
  FakeTray tray_;
  FakeApp app_;
};

TEST_F(ShellTray, CreatesTheIconWithTheMenuOfTheDetectedLocale) {
  struct Case {
    std::optional<std::string> language;
    const std::vector<TrayMenuItem>& menu;
  };
  const Case cases[] = {
      {"zh_CN", kChineseMenu}, {"en_GB", kEnglishMenu}, {std::nullopt, kEnglishMenu}};
  for (const Case& c : cases) {
    FakeTray tray;
    platform::set_tray_for_tests(&tray);
    // A locale already chosen wins over detection, so it is cleared before each case; the fresh
    // tray likewise keeps items of the previous case from passing for new ones.
    reset_app_locale_for_tests();
    ScopedEnv language("LANGUAGE", c.language);
    ASSERT_TRUE(setup_tray(app_));
    EXPECT_EQ(tray.items, c.menu) << c.language.value_or("(none)");
  }
  // The trays of the loop are gone by now, and the global pointer would still name the last of
  // them.
  platform::set_tray_for_tests(&tray_);
  ASSERT_TRUE(setup_tray(app_));
  EXPECT_EQ(tray_.spec.id, "tolvane-tray");
  EXPECT_EQ(tray_.spec.tooltip, "Tolvane");
  EXPECT_EQ(tray_.spec.width, 32);
  EXPECT_EQ(tray_.spec.height, 32);
  EXPECT_EQ(tray_.spec.image_folder, root_.path() / "run" / "com.tolvane.app");
  EXPECT_NE(read_all(launch_log_path()).find("tray: tray icon created\n"), std::string::npos);
}

TEST_F(ShellTray, ALocaleAlreadyChosenIsNotReplacedByDetection) {
  ScopedEnv language("LANGUAGE", "en_US");
  store_app_locale("zh");
  ASSERT_TRUE(setup_tray(app_));
  EXPECT_EQ(tray_.items, kChineseMenu);
}

TEST_F(ShellTray, WithoutAnIconNothingIsCreatedAndTheErrorFollowsTheLocale) {
  const unsigned char pixel[4] = {};
  // Two ways to have no usable icon: no size and no pixels, or a claimed 32 by 32 with 4 bytes,
  // where even one byte a pixel would take 1024.
  const config::WindowIcon missing[] = {{0, 0, nullptr, 0}, {32, 32, pixel, sizeof pixel}};
  for (const auto& icon : missing) {
    for (auto [language, message] : {std::pair{"zh_CN", "未找到默认窗口图标"},
                                     std::pair{"en_US", "Default window icon not found"}}) {
      reset_app_locale_for_tests();
      ScopedEnv lang("LANGUAGE", language);
      auto st = setup_tray(app_, icon);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.message(), message);
    }
  }
  EXPECT_FALSE(tray_.created);
}

TEST_F(ShellTray, ACreationFailureIsHandedBack) {
  tray_.refuse_create = "no tray today";
  auto st = setup_tray(app_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(), "no tray today");
  EXPECT_EQ(read_all(launch_log_path()).find("tray: tray icon created"), std::string::npos);
}

TEST_F(ShellTray, MenuChoicesShowForwardOrQuit) {
  ASSERT_TRUE(setup_tray(app_));

  ASSERT_TRUE(tray_.activate("show"));
  EXPECT_EQ(app_.shown, 1);
  EXPECT_TRUE(app_.events.empty());

  for (const char* id : {"new_chat", "open_settings", "check_update"}) {
    ASSERT_TRUE(tray_.activate(id));
    ASSERT_FALSE(app_.events.empty());
    EXPECT_EQ(app_.events.back().first, "tolvane-tray-action");
    EXPECT_EQ(app_.events.back().second, nlohmann::json(id));
  }
  // One from "show" and one from each of the three forwarded choices, which bring the window up as
  // well as sending their event.
  EXPECT_EQ(app_.shown, 4);
  EXPECT_TRUE(app_.exit_codes.empty());

  // Handed straight to the handler, since the menu has no such entry to activate; the counts
  // staying at 4 and 3 show that an unknown id is ignored.
  on_tray_menu_event(app_, "something_else");
  EXPECT_EQ(app_.shown, 4);
  EXPECT_EQ(app_.events.size(), 3u);

  ASSERT_TRUE(tray_.activate("quit"));
  EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
  EXPECT_NE(read_all(launch_log_path()).find("tray: user chose quit\n"), std::string::npos);
}

TEST_F(ShellTray, SwitchingTheLanguageRelabelsTheMenu) {
  ScopedEnv language("LANGUAGE", "en_US");
  install_tray_relabel_hook();
  ASSERT_TRUE(setup_tray(app_));
  // The spaces and the region must not matter: this has to end in the same menu as plain "zh".
  set_app_locale(" zh-CN ");
  EXPECT_EQ(tray_.items, kChineseMenu);
  set_app_locale("en");
  EXPECT_EQ(tray_.items, kEnglishMenu);
}

TEST_F(ShellTray, RelabellingWithoutAnIconDoesNothing) {
  // The hook is in place but setup_tray was not called, so the locale change finds no icon to
  // relabel and must not make one.
  install_tray_relabel_hook();
  set_app_locale("zh");
  EXPECT_FALSE(tray_.created);
  EXPECT_EQ(tray_.menu_sets, 0);
}

}  // namespace
}  // namespace tolvane
