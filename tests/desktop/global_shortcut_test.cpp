/*
 * Follows a shortcut from the text a user enters to a key held with the window system.
 * parse_accelerator is tested alone with tables of text, then the fixture runs
 * change_global_shortcut, register_startup_shortcut and the two commands against a fake set of
 * grabs and a store in a temporary folder. The cases compare two states that can come apart: the
 * names bound in hotkeys_ and the key global_shortcut_key reads back. A failed grab must leave
 * both as they were, while a failed write leaves them different.
 */
#include "desktop/global_shortcut.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/app_locale.hpp"
#include "core/kv_store.hpp"
#include "core/launch_log.hpp"
#include "support/call_command.hpp"
#include "support/facility_fakes.hpp"
#include "support/fake_app.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::FakeHotkeys;
using testing::ScopedAppPaths;
using testing::TempFolder;

// A file that cannot be opened gives an empty string, so a missing log shows up as text not found.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ParseAccelerator, ReadsTheSettingsDialogsTextIntoTheToolkitsForm) {
  struct Case {
    const char* text;
    const char* keybinder;
  };
  // Modifiers come out in one order however they are typed, and a repeat is dropped:
  // "Meta+Shift+Enter" gives <Shift><Super>Return and "Ctrl+Ctrl+D" gives <Ctrl>d. Letters end in
  // lower case, while function keys keep their capital F. A function key may stand alone, as F12
  // does.
  const Case cases[] = {
      {"Ctrl+Shift+D", "<Ctrl><Shift>d"},
      {"  ctrl + shift + d ", "<Ctrl><Shift>d"},
      {"Shift+Control+KeyA", "<Ctrl><Shift>a"},
      {"CONTROL+ALT+F5", "<Ctrl><Alt>F5"},
      {"Super+Space", "<Super>space"},
      {"CmdOrCtrl+/", "<Ctrl>slash"},
      {"Alt+PageDown", "<Alt>Page_Down"},
      {"Ctrl+Digit7", "<Ctrl>7"},
      {"Ctrl+Num5", "<Ctrl>KP_5"},
      {"Meta+Shift+Enter", "<Shift><Super>Return"},
      {"Ctrl+Ctrl+D", "<Ctrl>d"},
      {"F12", "F12"},
      {"Shift+F24", "<Shift>F24"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.message();
    EXPECT_EQ(*parsed, c.keybinder) << c.text;
  }
}

TEST(ParseAccelerator, RefusesWhatCannotBeAShortcut) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // An empty text counts as one empty part, so it gets the same reason as "Ctrl+". Parts are
  // trimmed before they are quoted, which is why " Hyper " is reported without its spaces. F25 and
  // F0 lie just outside the accepted function keys. Shift alone is not enough for a typing key,
  // since Shift+D is ordinary typing.
  const Case cases[] = {
      {"", "it has an empty part between \"+\" signs"},
      {"Ctrl+", "it has an empty part between \"+\" signs"},
      {"Ctrl++D", "it has an empty part between \"+\" signs"},
      {"Ctrl+Shift", "it must end with exactly one key after its modifiers"},
      {"D+Ctrl", "it must end with exactly one key after its modifiers"},
      {"Ctrl+D+E", "it must end with exactly one key after its modifiers"},
      {"Ctrl+ Hyper ", "\"Hyper\" is not a known key or modifier"},
      {"Ctrl+F25", "\"F25\" is not a known key or modifier"},
      {"Ctrl+F0", "\"F0\" is not a known key or modifier"},
      {"D", "a key that types a character needs Ctrl, Alt or Super with it"},
      {"Shift+D", "a key that types a character needs Ctrl, Alt or Super with it"},
      {"Shift+Space", "a key that types a character needs Ctrl, Alt or Super with it"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // The streamed *parsed is evaluated only when the assertion fails, which is when there is a
    // value to read.
    ASSERT_FALSE(parsed) << c.text << " gave " << *parsed;
    EXPECT_EQ(parsed.message(), c.reason) << c.text;
  }
}

// A fresh data folder and launch log, and the fake in place of the window system's grabs.
class GlobalShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    // Has to come before the change below, so that the change reaches the fake.
    platform::set_hotkeys_for_tests(&hotkeys_);
    reset_app_locale_for_tests();
    // Starts every case with nothing registered and nothing stored.
    ASSERT_TRUE(change_global_shortcut(app_, ""));
  }
  // Runs before the members are destroyed, so the pointer to hotkeys_ is withdrawn while the fake
  // still exists.
  void TearDown() override {
    platform::set_hotkeys_for_tests(nullptr);
    reset_app_locale_for_tests();
  }

  std::string launch_log() { return read_all(launch_log_path()); }

  // Declared first because both path overrides below read it while they are built.
  TempFolder root_{"global_shortcut_test"};
  ScopedAppPaths data_home_{&platform::AppPaths::data_dir, root_.path() / "share"};
  ScopedAppPaths tmp_{[this](platform::AppPaths& p) {
    p.temp_dir = root_.path();
    p.runtime_dir = root_.path();
  }};
  FakeHotkeys hotkeys_;
  FakeApp app_;
};

TEST_F(GlobalShortcut, WithNothingStoredTheDefaultIsRegisteredAtStart) {
  EXPECT_EQ(global_shortcut_key(), "Ctrl+Shift+D");
  register_startup_shortcut(app_);
  EXPECT_EQ(hotkeys_.bound_names(), std::set<std::string>{"<Ctrl><Shift>d"});
  // The newline in the searched text makes sure that nothing follows the key on that log line.
  EXPECT_NE(launch_log().find("global_shortcut: registered Ctrl+Shift+D\n"), std::string::npos);
}

TEST_F(GlobalShortcut, APressBringsTheWindowForwardAndAReleaseDoesNothing) {
  register_startup_shortcut(app_);
  ASSERT_TRUE(hotkeys_.press("<Ctrl><Shift>d"));
  EXPECT_EQ(app_.shown, 1);
  // Calls the handler directly with a release; the count has to stay at the 1 left by the press.
  on_global_shortcut(app_, ShortcutState::Released);
  EXPECT_EQ(app_.shown, 1);
}

TEST_F(GlobalShortcut, AStoredShortcutThatCannotBeRegisteredIsOnlyLogged) {
  ASSERT_TRUE(change_global_shortcut(app_, "Ctrl+Alt+K"));
  // Drops the grab but leaves the stored key, which is the state a new run of the program starts
  // from.
  hotkeys_.unbind_all();
  hotkeys_.held_elsewhere.insert("<Ctrl><Alt>k");
  register_startup_shortcut(app_);
  EXPECT_TRUE(hotkeys_.bound_names().empty());
  EXPECT_NE(launch_log().find("global_shortcut: register failed (taken by another program)\n"),
            std::string::npos);
  // The failed grab does not erase the stored key, so a later start can try it again.
  EXPECT_EQ(global_shortcut_key(), "Ctrl+Alt+K");
}

TEST_F(GlobalShortcut, ANewKeyIsTrimmedRegisteredAndStored) {
  register_startup_shortcut(app_);
  ASSERT_TRUE(change_global_shortcut(app_, " \u3000Ctrl+Alt+K\t"));
  EXPECT_EQ(hotkeys_.bound_names(), std::set<std::string>{"<Ctrl><Alt>k"});
  EXPECT_EQ(global_shortcut_key(), "Ctrl+Alt+K");
}

TEST_F(GlobalShortcut, ABlankKeyRemovesTheShortcutUntilTheNextStart) {
  ASSERT_TRUE(change_global_shortcut(app_, "Ctrl+Alt+K"));
  ASSERT_TRUE(change_global_shortcut(app_, "   "));
  EXPECT_TRUE(hotkeys_.bound_names().empty());
  // Nothing stored reads as the default, so at this point the key reported and the key bound
  // differ on purpose.
  EXPECT_EQ(global_shortcut_key(), "Ctrl+Shift+D");
  register_startup_shortcut(app_);
  EXPECT_EQ(hotkeys_.bound_names(), std::set<std::string>{"<Ctrl><Shift>d"});
}

TEST_F(GlobalShortcut, ARefusedKeyIsReportedInTheLocaleAndThePreviousOneKeepsWorking) {
  struct Case {
    const char* locale;
    const char* key;
    const char* message;
  };
  // The first two rows fail at the grab and the third fails in the parser. Only the sentence
  // around the reason follows the locale, the reason itself stays in English, and the key is
  // quoted without its outer spaces.
  const Case cases[] = {
      {"en", " Ctrl+Alt+T ",
       "Failed to register shortcut \"Ctrl+Alt+T\": taken by another program"},
      {"zh", "Ctrl+Alt+T", "无法注册快捷键 \"Ctrl+Alt+T\": taken by another program"},
      {"en", "Ctrl+Hyper",
       "Failed to register shortcut \"Ctrl+Hyper\": \"Hyper\" is not a known key or modifier"},
  };
  hotkeys_.held_elsewhere.insert("<Ctrl><Alt>t");
  for (const Case& c : cases) {
    // From the second row on this asks for the key that is already bound, which has to succeed as
    // well.
    ASSERT_TRUE(change_global_shortcut(app_, "Ctrl+Shift+Y"));
    store_app_locale(c.locale);
    auto st = change_global_shortcut(app_, c.key);
    ASSERT_FALSE(st) << c.key;
    EXPECT_EQ(st.message(), c.message);
    EXPECT_EQ(hotkeys_.bound_names(), std::set<std::string>{"<Ctrl><Shift>y"}) << c.key;
    EXPECT_EQ(global_shortcut_key(), "Ctrl+Shift+Y");
  }
  // A press shows that the kept binding still has its handler, not just its name.
  ASSERT_TRUE(hotkeys_.press("<Ctrl><Shift>y"));
  EXPECT_EQ(app_.shown, 1);
}

TEST_F(GlobalShortcut, ARefusedKeyAfterABlankOneLeavesNoneRegistered) {
  // A refused change keeps the shortcut that was held before it. Here there is none, and the
  // default must not appear in its place.
  ASSERT_TRUE(change_global_shortcut(app_, ""));
  hotkeys_.held_elsewhere.insert("<Ctrl><Alt>t");
  EXPECT_FALSE(change_global_shortcut(app_, "Ctrl+Alt+T"));
  EXPECT_TRUE(hotkeys_.bound_names().empty());
}

TEST_F(GlobalShortcut, AnUnusableDatabaseGivesTheDefaultAndRejectsChangesWithItsError) {
  // Registers while the store still works, so there is a binding for the changes below to replace.
  register_startup_shortcut(app_);
  // A file where the data folder should be makes every open fail.
  fs::path blocker = root_.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  ScopedAppPaths broken(&platform::AppPaths::data_dir, blocker);
  // The expected text is taken from a real failed open, so the test does not depend on the wording
  // of the database error.
  auto expected = open_kv_db();
  ASSERT_FALSE(expected);

  EXPECT_EQ(global_shortcut_key(), "Ctrl+Shift+D");
  // The order matters: the first key leaves a new binding behind, and the blank one then has to
  // remove it although its write fails too.
  for (const char* key : {"Ctrl+Alt+K", ""}) {
    auto st = change_global_shortcut(app_, key);
    ASSERT_FALSE(st) << key;
    EXPECT_EQ(st.message(), expected.message()) << key;
  }
  // The registration came first, so it stayed for this run until the blank key took it away.
  EXPECT_TRUE(hotkeys_.bound_names().empty());
}

TEST_F(GlobalShortcut, CommandsAnswerTheKeyAndNull) {
  const auto none = nlohmann::json::object();
  auto got = testing::call_command("get_global_shortcut_key", none, app_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, nlohmann::json("Ctrl+Shift+D"));

  auto set = testing::call_command("set_global_shortcut_key", {{"key", "Alt+F9"}}, app_);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->is_null());
  EXPECT_EQ(*testing::call_command("get_global_shortcut_key", none, app_),
            nlohmann::json("Alt+F9"));

  // The text parses, so the refusal comes from the grab and passes through the command with the
  // same wording as a direct call.
  hotkeys_.held_elsewhere.insert("<Alt>F8");
  auto rejected = testing::call_command("set_global_shortcut_key", {{"key", "Alt+F8"}}, app_);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.message(), "Failed to register shortcut \"Alt+F8\": taken by another program");
}

}  // namespace
}  // namespace tolvane
