/*
 * Pins down how environment variables become an AppPaths value and how that value is then used.
 * The first four tests set variables through scoped guards and call read_app_paths, which must see
 * the environment as it is at that moment, so each guard has to be built before the call. The last
 * test goes the other way: it fixes the paths first, changes the environment afterwards, and
 * expects home_dir, roaming_app_data_dir and temp_dir to keep giving the fixed values.
 */
#include "platform/app_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "support/env.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// read_app_paths is the one reader of the environment, so these tests change the environment
// itself; nothing else runs in the process while they do.
TEST(ReadAppPaths, TakesAbsoluteXdgFoldersAndFallsBackUnderHome) {
  struct Case {
    std::optional<std::string> xdg;  // the value of every XDG_* and TMPDIR variable
    bool taken;
  };
  // Only an absolute path is taken. A relative, an empty and an unset value must all end in the
  // same fallback, so they share one set of expectations.
  for (const Case& c : {Case{"/x/y", true}, Case{"relative/dir", false}, Case{"", false},
                        Case{std::nullopt, false}}) {
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv data("XDG_DATA_HOME", c.xdg);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.xdg);
    ScopedEnv tmp("TMPDIR", c.xdg);
    const AppPaths paths = read_app_paths();
    const std::string label = c.xdg.value_or("(unset)");
    EXPECT_EQ(paths.home, fs::path("/home/someone")) << label;
    EXPECT_EQ(paths.data_dir, c.taken ? fs::path("/x/y") : fs::path("/home/someone/.local/share"))
        << label;
    EXPECT_EQ(paths.config_dir, c.taken ? fs::path("/x/y") : fs::path("/home/someone/.config"))
        << label;
    // The runtime folder has no fallback: without a usable variable it stays empty, where the
    // other folders get a default.
    EXPECT_EQ(paths.runtime_dir, c.taken ? std::optional<fs::path>("/x/y") : std::nullopt) << label;
    EXPECT_EQ(paths.temp_dir, c.taken ? fs::path("/x/y") : fs::path("/tmp")) << label;
  }
}

TEST(ReadAppPaths, ARelativeHomeFallsBackToThePasswordDatabase) {
  ScopedEnv home("HOME", "relative/home");
  // With XDG_DATA_HOME unset the data folder has to be derived from the home found, which the last
  // check relies on.
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  const AppPaths paths = read_app_paths();
  ASSERT_TRUE(paths.home);
  EXPECT_TRUE(paths.home->is_absolute());
  EXPECT_EQ(paths.data_dir, *paths.home / ".local" / "share");
}

TEST(ReadAppPaths, KeepsTheTolvaneVariablesOnly) {
  ScopedEnv registry("TOLVANE_NPM_REGISTRY_URL", "http://127.0.0.1:9/reg");
  ScopedEnv empty("TOLVANE_CLAWHUB_URL", "");
  ScopedEnv other("NOT_TOLVANE_X", "y");
  const AppPaths paths = read_app_paths();
  EXPECT_EQ(paths.override_of("TOLVANE_NPM_REGISTRY_URL"), "http://127.0.0.1:9/reg");
  EXPECT_EQ(paths.override_of("TOLVANE_CLAWHUB_URL"), std::nullopt);  // empty counts as unset
  EXPECT_EQ(paths.overrides.count("NOT_TOLVANE_X"), 0u);
}

TEST(ReadAppPaths, KeepsNpmSettingsUnderTheirLowerCaseNames) {
  ScopedEnv lower("npm_config_registry", "https://mirror.example/");
  ScopedEnv upper("NPM_CONFIG_USERCONFIG", "/etc/alt-npmrc");
  // Without the underscore after "npm_config" this is no npm setting. The loop below looks for its
  // value "x", so it would be found under whatever name it had been kept.
  ScopedEnv other("npm_configregistry", "x");
  const AppPaths paths = read_app_paths();
  EXPECT_EQ(paths.npm_config.at("registry"), "https://mirror.example/");
  EXPECT_EQ(paths.npm_config.at("userconfig"), "/etc/alt-npmrc");
  for (const auto& [name, value] : paths.npm_config) EXPECT_NE(value, "x") << name;
  EXPECT_EQ(paths.overrides.count("npm_config_registry"), 0u);
}

// Once the paths are fixed, changing the environment changes nothing the app reads.
TEST(AppPaths, AreReadOnceAndSteeredOnlyThroughTheOverride) {
  testing::ScopedAppPaths fixed([](AppPaths& paths) {
    paths.home = "/fixed/home";
    paths.data_dir = "/fixed/data";
    paths.temp_dir = "/fixed/tmp";
  });
  ScopedEnv home("HOME", "/elsewhere");
  ScopedEnv data("XDG_DATA_HOME", "/elsewhere/data");
  ScopedEnv tmp("TMPDIR", "/elsewhere/tmp");
  EXPECT_EQ(*home_dir(), fs::path("/fixed/home"));
  EXPECT_EQ(*roaming_app_data_dir(), fs::path("/fixed/data"));
  EXPECT_EQ(temp_dir(), fs::path("/fixed/tmp"));
  {
    // A nested override covers the outer one until its block ends. The check after the block shows
    // that the outer values come back.
    testing::ScopedAppPaths no_home([](AppPaths& paths) {
      paths.home = std::nullopt;
      paths.data_dir = std::nullopt;
    });
    // The data folder's error is the home folder's, because without both there is nothing to
    // derive it from.
    EXPECT_EQ(home_dir().message(), "unable to determine the home directory");
    EXPECT_EQ(roaming_app_data_dir().message(), "unable to determine the home directory");
  }
  EXPECT_EQ(*home_dir(), fs::path("/fixed/home"));
}

}  // namespace
}  // namespace tolvane::platform
