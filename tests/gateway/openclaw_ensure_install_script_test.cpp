/*
 * Runs the shipped install script against a fake node and npm, and checks the folder search that
 * finds that script. The fixture builds a private home, a bin folder with the two fake tools and a
 * folder through which the tests talk to them: files such as node_version or npm_exit steer a
 * fake, and files such as npm.argv record what it was given. Most tests go through
 * run_ensure_install and then compare three things: the exit code in the result, the phases
 * reported to the FakeApp, and the records left by the fakes. Two tests start the script directly
 * with /bin/sh, where the runner would get in the way.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/ensure_install_events.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "gateway/openclaw_ensure_install.hpp"
#include "platform/process.hpp"
#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/fake_openclaw.hpp"
#include "support/test_ports.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeApp;
using testing::read_file;
using testing::ScopedAppPaths;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;
using testing::fake_openclaw_detail::split_nul;
using namespace ensure_test;

// The search takes the first folder in which the name leads to a regular file. An empty folder and
// a folder that holds a directory of that name are passed over, while a symlink to a real script
// counts.
TEST(EnsureInstallScript, FoundInTheFirstFolderThatHoldsTheFile) {
  TempFolder temp;
  const fs::path empty = temp.path() / "empty";
  const fs::path folder_named_like_it = temp.path() / "dir";
  const fs::path linked = temp.path() / "linked";
  fs::create_directories(empty);
  fs::create_directories(folder_named_like_it / kInstallScriptName);
  fs::create_directories(linked);
  write_file(temp.path() / "real.sh", "exit 0\n");
  fs::create_symlink(temp.path() / "real.sh", linked / kInstallScriptName);

  auto found = find_install_script({empty, folder_named_like_it, linked});
  ASSERT_TRUE(found) << found.message();
  // The path comes back as the link inside the searched folder, not as the real.sh it points to.
  EXPECT_EQ(*found, linked / kInstallScriptName);

  // On failure the message lists the full candidate paths in search order, so a user can see where
  // the script was expected.
  auto missing = find_install_script({empty, folder_named_like_it});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(),
            "未找到 ensure-openclaw-linux.sh（打包资源 scripts/ 下缺失）。已检查: " +
                (empty / kInstallScriptName).string() + ", " +
                (folder_named_like_it / kInstallScriptName).string());
}

TEST(EnsureInstallScript, BuildTreeFallsBackToTheSourceScripts) {
  // The source tree's scripts folder must stay last, so that it serves only when the folders
  // before it hold no script.
  const auto folders = install_script_folders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders.back(), fs::path(TOLVANE_SOURCE_DIR) / "scripts");
  auto script = resolve_install_script();
  ASSERT_TRUE(script) << script.message();
  EXPECT_EQ(script->filename(), kInstallScriptName);
}

// ---- The shipped script, with a fake node and npm ------------------------------------------

class EnsureInstallScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(bin_);
    fs::create_directories(fake_);
    for (const char* tool : {"node", "npm"}) {
      // Links keep the fakes in the source tree while bin_ holds nothing but node and npm, so a
      // test can put exactly these two on a search path.
      fs::create_symlink(fs::path(TOLVANE_SOURCE_DIR) / "tests/support/fake_npm" / tool,
                         bin_ / tool);
    }
    // The lowest version the script accepts, so a test that says nothing about node gets a usable
    // one.
    node_version("v22.14.0");
  }

  // Sets what the fake node reports as its version. It can be called again between runs, since the
  // file is written anew.
  void node_version(const std::string& text) { write_file(fake_ / "node_version", text + "\n"); }

  fs::path prefix() const { return home_ / ".openclaw-runtime/npm-global"; }

  // A tool found on the search path would turn a fresh install into "already installed".
  void skip_if_a_real_openclaw_is_found() {
    if (platform::find_in_path("openclaw", augmented_path())) {
      GTEST_SKIP() << "an openclaw on the system search path";
    }
  }

  // Puts the fake tool into the prefix as a finished install would.
  void preinstall() {
    // Calls the fake npm directly, without the script, so the prefix holds a tool before the first
    // run.
    platform::SpawnOptions npm;
    npm.program = (bin_ / "npm").string();
    npm.args = {"install", "--prefix", prefix().string()};
    auto child = platform::ChildProcess::spawn(npm);
    ASSERT_TRUE(child) << child.message();
    ASSERT_TRUE(child->wait(std::chrono::seconds(10)).value_or(platform::ExitStatus{}).success());
    // Drops the record of this call, so that an npm.argv found later can only come from the script
    // under test.
    fs::remove(fake_ / "npm.argv");
  }

  // A registry nobody answers on: a run that finds no usable node fails its private install at
  // once, and no test reaches the internet.
  InstallRun install(bool skip_onboard, bool upgrade) const {
    return InstallRun{.script = script_,
                      .skip_onboard = skip_onboard,
                      .upgrade = upgrade,
                      .registry = "http://127.0.0.1:" + std::to_string(testing::unused_port())};
  }

  // Reports into the fixture's app_. A test that runs more than once gives the later runs a
  // FakeApp of their own, so that each phase list covers a single run.
  Result<json> run(bool skip_onboard, bool upgrade) {
    return run_ensure_install(app_, install(skip_onboard, upgrade));
  }

  // The fakes record their arguments separated by NUL, which keeps arguments with blanks or line
  // breaks apart. Reading these files makes sense only after the tool has run.
  Lines npm_argv() const { return split_nul(read_file(fake_ / "npm.argv")); }
  Lines openclaw_argv() const { return split_nul(read_file(fake_ / "openclaw.argv")); }

  // The order of these members matters: the paths are built from temp_, and the scoped settings
  // below are built from the paths. Destruction runs the other way, so the settings go before the
  // folder they point into.
  TempFolder temp_;
  fs::path home_ = temp_.path() / "home";
  fs::path bin_ = temp_.path() / "bin";
  fs::path fake_ = temp_.path() / "fake";
  fs::path script_ = fs::path(TOLVANE_SOURCE_DIR) / "scripts" / kInstallScriptName;
  ScopedAppPaths home_paths_{[this](platform::AppPaths& paths) {
    paths.home = home_;
    paths.data_dir = temp_.path() / "data";
  }};
  // The install script and the fake npm read these from their environment.
  ScopedEnv home_var_{"HOME", home_.string()};
  // The fakes come first, so they win over a node or npm in the system folders, which are still
  // needed for the ordinary tools the script calls.
  ScopedEnv path_var_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  ScopedEnv fake_var_{"FAKE_NPM_DIR", fake_.string()};
  FakeApp app_;
};

// The expected phase lists are put together from these pieces. A run with a usable node starts
// with kEnvPhases, and one with a node that is too old starts with kNodeInstallPhases.
const Lines kEnvPhases = {"precheck_ok", "env_begin", "env_path_ok"};
const Lines kNodeInstallPhases = {"precheck_ok", "node_not_found", "node_install_begin",
                                  "node_install_msi"};
// These keys are compared as literal text. The ps1 and msi in them are part of the key, although
// the script run here is a shell script.
const Lines kInstallPhases = {"node_ok", "stage_cli_install_begin",
                              "running_official_install_ps1_wait", "official_install_ps1_finished"};
const Lines kOnboardPhases = {"onboard_prepare", "onboard_exec", "script_finished_ok"};

TEST_F(EnsureInstallScriptRun, NeedsNodeJs22_14OrNewer) {
  skip_if_a_real_openclaw_is_found();
  struct Case {
    const char* version;
    int exit_code;
  };
  // The minor number counts, so 22.13.1 fails where 22.14.0 passes. v100.0.0 shows that the major
  // is compared as a number, since as text "100" would sort before "22". A version without a minor
  // part, an empty one and one with a ten-digit major are refused with code 6.
  const Case cases[] = {
      {"v18.19.1", 6}, {"v22.13.1", 6}, {"v22.14.0", 0}, {"v24.0.0", 0},
      {"v100.0.0", 0}, {"v22", 6},      {"", 6},         {"v9999999999.0.0", 6},
  };
  for (const auto& c : cases) {
    // A case that passes leaves an installed tool under home_. Without this reset the next case
    // would find it and report another list of phases.
    fs::remove_all(home_);
    fs::create_directories(home_);
    node_version(c.version);
    FakeApp app;
    auto result = run_ensure_install(app, install(true, false));
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(result->at("exitCode"), c.exit_code) << c.version;
    // A node too old is first replaced by the private one; that install fails here.
    const Lines want =
        c.exit_code == 6
            ? concat(kNodeInstallPhases, {"env_begin", "env_path_ok", "node_required_manual"})
            : concat(concat(kEnvPhases, kInstallPhases), {"skip_onboard_exit"});
    EXPECT_EQ(phases_of(app), want) << c.version;
  }
}

TEST_F(EnsureInstallScriptRun, InstallsThePinnedReleaseIntoTheUserPrefixThenOnboards) {
  skip_if_a_real_openclaw_is_found();
  auto result = run(false, false);
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(result->at("exitCode"), 0) << result->at("log");
  EXPECT_EQ(phases_of(app_), concat(concat(kEnvPhases, kInstallPhases), kOnboardPhases));
  // npm is called with "ci", which installs exactly what the lockfile names, and the list is
  // compared whole, so an added or dropped flag fails the test.
  EXPECT_EQ(npm_argv(),
            (Lines{"ci", "--no-audit", "--no-fund", "--no-update-notifier", "--loglevel=error"}));
  // With its input on /dev/null npm cannot sit waiting for an answer.
  EXPECT_EQ(read_file(fake_ / "npm.stdin"), "/dev/null\n");
  // The whole tree comes from the lockfile shipped beside the script, installed in a fresh folder
  // that then became the prefix's lib/.
  EXPECT_EQ(read_file(fake_ / "npm.lockfile"),
            read_file(script_.parent_path() / "openclaw-pin" / "package-lock.json"));
  EXPECT_TRUE(read_file(fake_ / "npm.cwd").starts_with((prefix() / ".install-").string()));
  // The link is relative to bin/, so it leads to lib/node_modules inside the same prefix and still
  // holds if the prefix is moved.
  EXPECT_EQ(fs::read_symlink(prefix() / "bin/openclaw"),
            "../lib/node_modules/openclaw/openclaw.mjs");
  EXPECT_TRUE(fs::exists(prefix() / "lib/package-lock.json"));
  // Onboarding runs without questions and skips the optional parts. The full list is fixed here,
  // in order.
  EXPECT_EQ(openclaw_argv(),
            (Lines{"onboard", "--non-interactive", "--accept-risk", "--mode", "local",
                   "--auth-choice", "skip", "--no-install-daemon", "--skip-channels",
                   "--skip-skills", "--skip-search", "--skip-ui", "--skip-health"}));
  // Discovery searches the same prefix.
  EXPECT_EQ(resolve_openclaw_executable(std::nullopt), (prefix() / "bin/openclaw").string());
}

TEST_F(EnsureInstallScriptRun, FoundToolIsKeptUnlessUpgrading) {
  preinstall();
  auto kept = run(false, false);
  ASSERT_TRUE(kept) << kept.message();
  EXPECT_EQ(kept->at("exitCode"), 0) << kept->at("log");
  EXPECT_EQ(phases_of(app_),
            concat(concat(kEnvPhases, {"node_ok", "openclaw_already_installed"}), kOnboardPhases));
  // preinstall() removed its own record, so a missing file means this run did not call npm.
  EXPECT_FALSE(fs::exists(fake_ / "npm.argv"));
  EXPECT_EQ(openclaw_argv().at(0), "onboard");

  // Clears the record of the first run's onboarding, so the check at the end speaks for the
  // upgrade alone.
  fs::remove(fake_ / "openclaw.argv");
  FakeApp app;
  // skip_onboard is false here, yet an upgrade still ends with skip_onboard_exit and starts no
  // onboarding.
  auto upgraded = run_ensure_install(app, install(false, true));
  ASSERT_TRUE(upgraded) << upgraded.message();
  EXPECT_EQ(upgraded->at("exitCode"), 0) << upgraded->at("log");
  EXPECT_EQ(phases_of(app), concat(concat(kEnvPhases, kInstallPhases), {"skip_onboard_exit"}));
  EXPECT_EQ(npm_argv().at(0), "ci");
  EXPECT_FALSE(fs::exists(fake_ / "openclaw.argv"));
}

TEST_F(EnsureInstallScriptRun, FailedStepsFailTheRunWithTheirOutput) {
  skip_if_a_real_openclaw_is_found();
  write_file(fake_ / "npm_stderr", "npm ERR! network unreachable\n");
  write_file(fake_ / "npm_exit", "1");
  auto npm_failed = run(false, false);
  ASSERT_TRUE(npm_failed) << npm_failed.message();
  EXPECT_EQ(npm_failed->at("exitCode"), 1);
  // The list stops at the wait for the install: neither the finished phase nor an onboarding phase
  // may follow a failed npm.
  EXPECT_EQ(phases_of(app_), concat(kEnvPhases, {"node_ok", "stage_cli_install_begin",
                                                 "running_official_install_ps1_wait"}));
  // npm's own text comes first and the script's summary second, so the cause is not lost.
  const Lines err = lines_of(app_, "stderr");
  ASSERT_EQ(err.size(), 2u);
  EXPECT_EQ(err[0], "npm ERR! network unreachable");
  EXPECT_TRUE(err[1].starts_with("[ensure-openclaw] npm ci 失败")) << err[1];

  // An npm exit code of 6 must not read as "install Node.js by hand".
  write_file(fake_ / "npm_exit", "6");
  FakeApp app;
  auto npm_six = run_ensure_install(app, install(true, false));
  ASSERT_TRUE(npm_six) << npm_six.message();
  EXPECT_EQ(npm_six->at("exitCode"), 1);

  fs::remove(fake_ / "npm_exit");
  // The tool's own code 3 also comes out as 1, and script_finished_ok is not reported.
  write_file(fake_ / "openclaw_exit", "3");
  FakeApp onboard_app;
  auto onboard_failed = run_ensure_install(onboard_app, install(false, false));
  ASSERT_TRUE(onboard_failed) << onboard_failed.message();
  EXPECT_EQ(onboard_failed->at("exitCode"), 1);
  EXPECT_EQ(phases_of(onboard_app).back(), "onboard_exec");
}

TEST_F(EnsureInstallScriptRun, MissingNodeOrNpmExitsWithSix) {
  // Run directly: the runner's search path always adds the system folders, which may hold a
  // real node. The script gets as far as the check on shell built-ins alone.
  const fs::path only_node = temp_.path() / "only-node";
  const fs::path nothing = temp_.path() / "nothing";
  fs::create_directories(only_node);
  fs::create_directories(nothing);
  fs::create_symlink(bin_ / "node", only_node / "node");
  // One path holds neither tool and the other holds node without npm. Both must end in the same
  // way, as npm is needed too.
  for (const fs::path& path : {nothing, only_node}) {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {script_.string(), "-SkipOnboard"};
    options.env_overrides = {{"PATH", path.string()}, {"HOME", home_.string()}};
    options.stdout_target.mode = platform::OutputMode::Capture;
    options.stderr_target.mode = platform::OutputMode::Capture;
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.message();
    auto out = child->collect(std::chrono::seconds(30));
    ASSERT_TRUE(out) << out.message();
    EXPECT_EQ(out->status.code, 6) << path << out->stderr_bytes;
    // The phase is printed as a "ui=" line on standard output, and it has to be the last one
    // before the exit.
    EXPECT_TRUE(out->stdout_bytes.ends_with("[ensure-openclaw] ui=node_required_manual\n"))
        << out->stdout_bytes;
  }
}

TEST_F(EnsureInstallScriptRun, RefusesUnknownFlagsAndOptionLikeChoices) {
  // Flags are matched by exact case and with a single dash. The choice option needs a value, and
  // one that starts with a dash or holds a blank is refused.
  for (const Lines& args :
       {Lines{"-skiponboard"}, Lines{"--SkipOnboard"}, Lines{"-OnboardAuthChoice"},
        Lines{"-OnboardAuthChoice", "--x"}, Lines{"-OnboardAuthChoice", "a b"}}) {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {script_.string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.stdout_target.mode = platform::OutputMode::Capture;
    options.stderr_target.mode = platform::OutputMode::Capture;
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.message();
    auto out = child->collect(std::chrono::seconds(30));
    ASSERT_TRUE(out) << out.message();
    // Code 2 keeps a wrong call apart from a failed step, 1, and from a missing node, 6.
    EXPECT_EQ(out->status.code, 2) << args[0];
    EXPECT_EQ(out->stdout_bytes, "") << args[0];
  }
  // The arguments are checked before node is first called, so a refused call leaves no trace in
  // the fakes.
  EXPECT_FALSE(fs::exists(fake_ / "node.calls"));
}

TEST_F(EnsureInstallScriptRun, CommandBodyRunsTheShippedScript) {
  skip_if_a_real_openclaw_is_found();
  // Enters through the command instead of run_ensure_install, with the option names a caller
  // sends. A null upgrade is accepted and the install goes through.
  auto result = testing::call_command("run_ensure_openclaw_windows_install",
                                      {{"skipOnboard", true}, {"upgrade", nullptr}}, app_);
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(result->at("ok"), true) << result->at("log");
  EXPECT_EQ(phases_of(app_), concat(concat(kEnvPhases, kInstallPhases), {"skip_onboard_exit"}));
}

}  // namespace
}  // namespace tolvane
