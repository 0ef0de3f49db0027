/*
 * Runs the two autostart commands by name against a real configuration folder and compares three
 * views after a change: the command's answer, the value read back and the .desktop file on disk.
 * The fixture points config_dir at a temporary folder while it lives.
 */
#include "desktop/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/call_command.hpp"
#include "support/facility_fakes.hpp"
#include "support/fake_app.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedAppPaths;
using testing::TempFolder;

// The real entry, in a configuration folder of the test's own.
class ShellAutostart : public ::testing::Test {
 protected:
  Result<nlohmann::json> set(bool enabled) {
    return testing::call_command("set_autostart_enabled", {{"enabled", enabled}}, app_);
  }
  Result<nlohmann::json> get() {
    return testing::call_command("get_autostart_enabled", nlohmann::json::object(), app_);
  }

  // Must stay above config_, which takes its path while being built.
  TempFolder root_{"shell_autostart_test"};
  ScopedAppPaths config_{&platform::AppPaths::config_dir, root_.path()};
  testing::FakeApp app_;
};

TEST_F(ShellAutostart, TheEntryIsReadBackFromTheSystem) {
  fs::path entry = root_.path() / "autostart" / "Tolvane.desktop";
  EXPECT_EQ(*get(), false);
  // The repeats check that enabling twice, or disabling twice, succeeds and leaves the state as it
  // was.
  for (bool enabled : {true, true, false, false, true}) {
    auto answer = set(enabled);
    ASSERT_TRUE(answer) << answer.message();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(*get(), enabled);
    EXPECT_EQ(fs::exists(entry), enabled);
  }
}

TEST_F(ShellAutostart, TheSystemsErrorIsPassedThrough) {
  // A file where the autostart folder belongs.
  std::ofstream(root_.path() / "autostart") << "x";
  // The write fails, yet the read still answers false rather than an error.
  auto answer = set(true);
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.message().empty());
  EXPECT_EQ(*get(), false);
}

}  // namespace
}  // namespace tolvane
