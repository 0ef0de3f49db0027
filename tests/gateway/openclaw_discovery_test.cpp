/*
 * Checks how the openclaw tool, its package script and Node.js are located on disk. Each test
 * builds a small file tree under the fixture's temporary root, sets PATH for its own scope, and
 * compares the path that comes back. The search order is the PATH entries, then the user's
 * folders, then the system folders; a configured path replaces the search altogether. Tests that
 * must not see the machine's own tools in the system folders pass bins_ in place of the default
 * list. The last tests go through the stored settings, where a failed read is kept apart from a
 * tool that was not found.
 */
#include "gateway/openclaw_discovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kv_store.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeOpenclaw;
using testing::FakeOpenclawHome;
using testing::ScopedAppPaths;
using testing::ScopedEnv;

// The default mode has no execute bit, so a file meant to count as runnable needs 0755 passed in.
void write_file(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // mode changes.
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, mode);
}

// Which of these folders exist differs between machines, so the expected paths are worked out at
// run time, in the order of kSystemBinFolders.
std::vector<std::string> existing_system_folders() {
  std::vector<std::string> out;
  for (std::string_view folder : kSystemBinFolders) {
    if (fs::is_directory(folder)) out.emplace_back(folder);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ':';
    out += p;
  }
  return out;
}

// PATH is set in the environment itself: discovery searches what the gateway's child processes
// are given, and they inherit it from there.
class OpenclawDiscovery : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(system_); }

  // Declaration order matters from here on: system_ is built from home_, system_folders_ views the
  // text of system_, and bins_ is built from that array. Moving one above its source would read a
  // member that is not yet constructed.
  FakeOpenclawHome home_{"/usr/bin:/bin"};
  // Stands in for the machine's system folders, which may hold a real node or openclaw.
  const std::string system_ = (home_.root() / "system").string();
  const std::string_view system_folders_[2] = {system_, "/nonexistent/tolvane/bin"};
  const BinFolders bins_{system_folders_};
};

// The PATH value below also holds a blank entry, /opt/a again with a slash, a relative folder and
// an empty tail, and all four are dropped. Entries from PATH stay even if the folder does not
// exist, unlike the known user and system folders.
TEST_F(OpenclawDiscovery, AugmentedPathKeepsPathOrderThenUserThenSystemFolders) {
  fs::create_directories(home_.home() / kUserNpmPrefixBin);
  fs::create_directories(home_.home() / ".local/bin");
  // ~/.npm-global/bin does not exist and is left out.
  ScopedEnv path("PATH", "/opt/a: \t:/opt/a/:relative/bin:/usr/bin:/opt/b:");

  std::vector<std::string> expected = {"/opt/a", "/usr/bin", "/opt/b",
                                       (home_.home() / kUserNpmPrefixBin).string(),
                                       (home_.home() / ".local/bin").string()};
  for (const auto& folder : existing_system_folders()) {
    // /usr/bin already has its place from PATH, and the first place wins.
    if (folder != "/usr/bin") expected.push_back(folder);
  }
  EXPECT_EQ(augmented_path(), join(expected));
}

// The fixture's home has neither user folder here, so just the system folders remain.
TEST_F(OpenclawDiscovery, AugmentedPathWithoutPathHoldsOnlyKnownFolders) {
  ScopedEnv path("PATH", std::nullopt);
  EXPECT_EQ(augmented_path(), join(existing_system_folders()));
}

// Entries are compared without trailing slashes but with case, and stored as first written:
// /opt/x/ keeps its slash and blocks /opt/x, while /opt/X is new. The root is still kept as an
// entry, and // counts as the same one.
TEST_F(OpenclawDiscovery, PushPathEntryIgnoresTrailingSlashesAndKeepsTheFirstSpelling) {
  std::vector<std::string> entries;
  push_path_entry(entries, "/opt/x/");
  push_path_entry(entries, "/opt/x");
  push_path_entry(entries, "/opt/X");
  push_path_entry(entries, "/");
  push_path_entry(entries, "//");
  EXPECT_EQ(entries, (std::vector<std::string>{"/opt/x/", "/opt/X", "/"}));
}

TEST_F(OpenclawDiscovery, ConfiguredPathIsUsedAloneAndMustBeRunnable) {
  FakeOpenclaw fake(home_.root() / "tool");
  const fs::path plain = home_.root() / "plain" / "openclaw";
  write_file(plain, "#!/bin/sh\n", fs::perms(0644));
  const fs::path script = home_.root() / "pkg" / "openclaw.mjs";
  write_file(script, "// script\n", fs::perms(0644));
  // A found tool on the PATH must not stand in for a configured path that does not resolve.
  ScopedEnv path("PATH", fake.bin_dir().string());

  const struct {
    std::string configured;
    std::optional<std::string> expected;
  } cases[] = {
      {fake.executable().string(), fake.executable().string()},
      {"  " + fake.executable().string() + "\n", fake.executable().string()},
      {(home_.root() / "missing" / "openclaw").string(), std::nullopt},
      {plain.string(), std::nullopt},           // no execute permission
      {fake.bin_dir().string(), std::nullopt},  // a folder
      {script.string(), script.string()},       // the package script runs through Node.js
      {"   ", fake.executable().string()},      // blank: discovery
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_openclaw_executable(c.configured), c.expected) << c.configured;
  }
  // No configured path behaves like the blank one in the table: the PATH is searched.
  EXPECT_EQ(resolve_openclaw_executable(std::nullopt), fake.executable().string());
}

TEST_F(OpenclawDiscovery, RelativeConfiguredPathBecomesAbsolute) {
  FakeOpenclaw fake(home_.root() / "tool");
  const fs::path before = fs::current_path();
  fs::current_path(home_.root());
  const auto found = resolve_openclaw_executable("tool/bin/openclaw");
  // The working directory belongs to the whole process, so it is put back before the check; later
  // tests would otherwise start inside this test's temporary tree.
  fs::current_path(before);
  EXPECT_EQ(found, fake.executable().string());
}

// Being named openclaw is not enough: the search passes over a file without the execute bit and a
// folder of that name, and goes on to the third entry instead of giving up.
TEST_F(OpenclawDiscovery, SearchTakesTheFirstRunnableOpenclawAlongThePath) {
  const fs::path first = home_.root() / "first";
  const fs::path second = home_.root() / "second";
  write_file(first / "openclaw", "not runnable\n", fs::perms(0644));
  fs::create_directories(second / "openclaw");  // a folder of that name
  FakeOpenclaw fake(home_.root() / "third");
  ScopedEnv path("PATH", join({first.string(), second.string(), fake.bin_dir().string()}));
  EXPECT_EQ(resolve_openclaw_executable(std::nullopt), fake.executable().string());
}

TEST_F(OpenclawDiscovery, SearchReachesTheInstallScriptsPrefixOffThePath) {
  // Shows that nothing is found beforehand, so the later hit can come only from the script placed
  // in the user's npm prefix.
  EXPECT_EQ(resolve_openclaw_executable(std::nullopt, bins_), std::nullopt);

  FakeOpenclaw fake(home_.root() / "tool");
  const fs::path prefix_bin = home_.home() / kUserNpmPrefixBin;
  fake.install_script(prefix_bin / "openclaw");
  EXPECT_EQ(resolve_openclaw_executable(std::nullopt, bins_), (prefix_bin / "openclaw").string());
}

// Two layouts are recognised: from prefix/bin the script is under prefix/lib/node_modules, and in
// the flat one node_modules lies next to the shim. The shim's own name does not matter, as
// openclaw-copy shows. A bare name without a folder gives nothing.
TEST_F(OpenclawDiscovery, PackageScriptIsFoundBehindTheNpmShim) {
  FakeOpenclaw fake(home_.root() / "tool");
  const fs::path prefix = home_.root() / "prefix";
  const fs::path shim = fake.install_npm_layout(prefix, home_.root() / "nodebin");
  const std::string script = (prefix / "lib/node_modules/openclaw/openclaw.mjs").string();

  // A copied shim (not a link) next to the same layout.
  const fs::path copied = prefix / "bin" / "openclaw-copy";
  write_file(copied, "#!/bin/sh\n", fs::perms(0755));
  // The Windows-like layout: node_modules beside the shim.
  const fs::path flat = home_.root() / "flat";
  write_file(flat / "openclaw", "#!/bin/sh\n", fs::perms(0755));
  write_file(flat / "node_modules/openclaw/openclaw.mjs", "//\n");
  // A shim without any package script.
  write_file(home_.root() / "lone" / "openclaw", "#!/bin/sh\n", fs::perms(0755));
  // A link to some other script.
  write_file(home_.root() / "other" / "main.js", "//\n");
  fs::create_directories(home_.root() / "elsewhere");
  // The link target is not an openclaw.mjs, so it must not be taken for the package script.
  fs::create_symlink(home_.root() / "other" / "main.js", home_.root() / "elsewhere" / "openclaw");

  const struct {
    fs::path executable;
    std::optional<std::string> expected;
  } cases[] = {
      {shim, script},
      {copied, script},
      {flat / "openclaw", (flat / "node_modules/openclaw/openclaw.mjs").string()},
      {home_.root() / "lone" / "openclaw", std::nullopt},
      {home_.root() / "elsewhere" / "openclaw", std::nullopt},
      {"openclaw", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openclaw_mjs_beside_shim(c.executable.string()), c.expected) << c.executable;
  }
  EXPECT_EQ(openclaw_mjs_beside_shim("  " + shim.string() + " "), script);
}

TEST_F(OpenclawDiscovery, NodeIsTheFirstRunnableNodeAlongTheAugmentedPath) {
  const fs::path a = home_.root() / "a";
  const fs::path b = home_.root() / "b";
  write_file(a / "node", "", fs::perms(0644));
  write_file(b / "node", "#!/bin/sh\n", fs::perms(0755));
  {
    // The inner block ends this PATH value before the next one is set below.
    ScopedEnv path("PATH", join({a.string(), b.string()}));
    EXPECT_EQ(find_node_exe(), (b / "node").string());
  }
  // Off the PATH, the user folders come next.
  write_file(home_.home() / ".local/bin/node", "#!/bin/sh\n", fs::perms(0755));
  // The only PATH folder holds a node that cannot run. The user's copy is then chosen ahead of one
  // the machine may have in its system folders.
  ScopedEnv path("PATH", a.string());
  EXPECT_EQ(find_node_exe(), (home_.home() / ".local/bin/node").string());
}

// The folder named empty is never created; it stays in the augmented path because PATH entries are
// not checked for existence.
TEST_F(OpenclawDiscovery, NoNodeAnywhereGivesNothing) {
  const std::string empty = (home_.root() / "empty").string();
  ScopedEnv path("PATH", empty);
  // The system folder that does not exist is left out.
  EXPECT_EQ(augmented_path(bins_), join({empty, system_}));
  EXPECT_EQ(find_node_exe(bins_), std::nullopt);

  // The same search does look in the system folders.
  write_file(fs::path(system_) / "node", "#!/bin/sh\n", fs::perms(0755));
  EXPECT_EQ(find_node_exe(bins_), (fs::path(system_) / "node").string());
}

TEST_F(OpenclawDiscovery, SettingsSupplyTheConfiguredPath) {
  FakeOpenclaw fake(home_.root() / "tool");
  ASSERT_TRUE(
      write_gateway_local_merged({{"openclawExecutable", " " + fake.executable().string()}}));
  // The result has two layers: the outer one says whether the settings could be read, the inner
  // optional whether a tool was found.
  auto found = resolve_openclaw_from_settings();
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(*found, fake.executable().string());

  ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", "/nowhere/openclaw"}}));
  found = resolve_openclaw_from_settings();
  ASSERT_TRUE(found);
  // A configured path that leads nowhere is a successful read with an empty answer, not an error.
  EXPECT_EQ(*found, std::nullopt);
}

// Only the record is examined here, not the disk: /x/openclaw comes back trimmed though no test
// creates it. A number, a null, a missing key and a record that is not an object all count as not
// configured.
TEST_F(OpenclawDiscovery, ConfiguredPathMustBeANonBlankString) {
  const struct {
    nlohmann::json record;
    std::optional<std::string> expected;
  } cases[] = {
      {{{"openclawExecutable", "  /x/openclaw\t"}}, "/x/openclaw"},
      {{{"openclawExecutable", "   "}}, std::nullopt},
      {{{"openclawExecutable", 42}}, std::nullopt},
      {{{"openclawExecutable", nullptr}}, std::nullopt},
      {nlohmann::json::object(), std::nullopt},
      {nlohmann::json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(configured_openclaw_path(c.record), c.expected) << c.record;
}

TEST_F(OpenclawDiscovery, SettingsThatCannotBeReadFailWithTheDatabaseText) {
  // The data folder is a file: the database cannot be opened.
  write_file(home_.root() / "blocked", "x");
  ScopedAppPaths data(&platform::AppPaths::data_dir, home_.root() / "blocked");
  auto found = resolve_openclaw_from_settings();
  ASSERT_FALSE(found);
  // Only the presence of a text is checked, so the test does not depend on the database's wording.
  EXPECT_FALSE(found.message().empty());
}

}  // namespace
}  // namespace tolvane
