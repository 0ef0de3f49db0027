#include "gateway/openclaw_ensure_install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/openclaw_discovery.hpp"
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
using Lines = std::vector<std::string>;

constexpr std::string_view kPhasePrefix = "[ensure-openclaw] ui=";

struct LogLine {
  std::string stream;
  std::string line;
  bool operator==(const LogLine&) const = default;
};

std::vector<std::pair<std::string, json>> events_of(FakeApp& app) {
  std::lock_guard lock(app.mu);
  return app.events;
}

std::vector<LogLine> log_lines(FakeApp& app) {
  std::vector<LogLine> lines;
  for (const auto& [name, payload] : events_of(app)) {
    if (name == kInstallLogEvent) lines.push_back({payload["stream"], payload["line"]});
  }
  return lines;
}

Lines lines_of(FakeApp& app, std::string_view stream) {
  Lines lines;
  for (const auto& l : log_lines(app)) {
    if (l.stream == stream) lines.push_back(l.line);
  }
  return lines;
}

// The phase keys the wizard sees: the runner's own event, then the phase lines of either stream.
Lines phases_of(FakeApp& app) {
  Lines keys;
  for (const auto& [name, payload] : events_of(app)) {
    if (name == kInstallPhaseEvent) keys.push_back(payload["key"]);
    if (name != kInstallLogEvent) continue;
    const std::string line = payload["line"];
    if (line.starts_with(kPhasePrefix)) keys.push_back(line.substr(kPhasePrefix.size()));
  }
  return keys;
}

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- The runner, with small scripts of the test's own -------------------------------------

class EnsureInstallRunner : public ::testing::Test {
 protected:
  fs::path script(const std::string& body) {
    const fs::path file = temp_.path() / ("script" + std::to_string(++scripts_) + ".sh");
    write_file(file, body);
    return file;
  }

  Result<json> run(const fs::path& file, bool skip_onboard = false, bool upgrade = false) {
    return run_ensure_install(app_, InstallRun{file, skip_onboard, upgrade});
  }

  // A usable Node.js on the search path, so the runner goes straight to the script.
  static fs::path usable_node_bin(const fs::path& root) {
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"node", "npm"}) {
      fs::create_symlink(fs::path(TOLVANE_SOURCE_DIR) / "tests/support/fake_npm" / tool,
                         bin / tool);
    }
    write_file(root / "node_version", "v22.14.0\n");
    return bin;
  }

  TempFolder temp_;
  FakeApp app_;
  int scripts_ = 0;
  ScopedEnv path_{"PATH", usable_node_bin(temp_.path()).string() + ":/usr/bin:/bin"};
  ScopedEnv fake_dir_{"FAKE_NPM_DIR", temp_.path().string()};
  ScopedAppPaths data_{&platform::AppPaths::data_dir, temp_.path() / "data"};
};

TEST_F(EnsureInstallRunner, AnnouncesItselfThenForwardsEachStreamInOrder) {
  auto result =
      run(script("for i in 1 2 3 4 5; do echo \"out $i\"; echo \"err $i\" >&2; done\n"
                 "printf '中文 ✓\\n'\n"));
  ASSERT_TRUE(result) << result.message();

  const auto events = events_of(app_);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].first, kInstallPhaseEvent);
  EXPECT_EQ(events[0].second,
            (json{{"key", "precheck_ok"}, {"detail", "/bin/sh 与安装脚本已就绪，正在启动…"}}));
  EXPECT_EQ(lines_of(app_, "stdout"),
            (Lines{"out 1", "out 2", "out 3", "out 4", "out 5", "中文 ✓"}));
  EXPECT_EQ(lines_of(app_, "stderr"), (Lines{"err 1", "err 2", "err 3", "err 4", "err 5"}));

  // The log holds the same lines in the order they were forwarded, tagged and without tabs.
  std::string want = "--- streamed ---\n";
  bool first = true;
  for (const auto& l : log_lines(app_)) {
    if (!first) want += '\n';
    first = false;
    want += "[" + l.stream + "] " + l.line;
  }
  EXPECT_EQ(*result, (json{{"ok", true}, {"exitCode", 0}, {"log", want}, {"error", nullptr}}));
  EXPECT_EQ(result->at("log").get<std::string>().find('\t'), std::string::npos);
}

TEST_F(EnsureInstallRunner, FlagsFollowSkipOnboardAndUpgrade) {
  struct Case {
    bool skip_onboard;
    bool upgrade;
    Lines flags;
  };
  const Case cases[] = {
      {false, false, {"-OnboardAuthChoice", "skip", "-SkipHealth"}},
      {true, false, {"-SkipOnboard"}},
      {false, true, {"-Upgrade", "-SkipOnboard"}},
      {true, true, {"-Upgrade", "-SkipOnboard"}},
  };
  const fs::path echo_args = script("for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  for (const auto& c : cases) {
    FakeApp app;
    auto result = run_ensure_install(app, InstallRun{echo_args, c.skip_onboard, c.upgrade});
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(lines_of(app, "stdout"), c.flags) << c.skip_onboard << c.upgrade;
  }
}

TEST_F(EnsureInstallRunner, LineEndsEmptyLinesAndInvalidBytes) {
  const std::pair<std::string, Lines> cases[] = {
      {"a\r\n\r\nb", {"a", "b"}},
      {"c\r", {"c\r"}},
      {"x\n\n\n y \n", {"x", " y "}},
      {"\xff\xfe ok\n\xe4\xb8\n", {"\xEF\xBF\xBD\xEF\xBF\xBD ok", "\xEF\xBF\xBD"}},
      {"cr only\r\r\n", {"cr only"}},
      {"", {}},
      {std::string(50'000, 'z') + "\nend", {std::string(50'000, 'z'), "end"}},
  };
  for (const auto& [bytes, want] : cases) {
    const fs::path data = temp_.path() / "data";
    write_file(data, bytes);
    FakeApp app;
    auto result = run_ensure_install(app, InstallRun{script("cat '" + data.string() + "'\n")});
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(lines_of(app, "stdout"), want) << bytes.substr(0, 20);
  }
}

TEST_F(EnsureInstallRunner, ExitCodesBecomeTheResultObject) {
  struct Case {
    std::string body;
    int code;
  };
  const Case cases[] = {{"exit 0\n", 0}, {"exit 1\n", 1}, {"exit 6\n", 6}, {"kill -9 $$\n", 137}};
  for (const auto& c : cases) {
    auto result = run(script(c.body));
    ASSERT_TRUE(result) << result.message();
    const json error = c.code == 0 ? json(nullptr) : json("进程退出码 " + std::to_string(c.code));
    EXPECT_EQ(*result, (json{{"ok", c.code == 0},
                             {"exitCode", c.code},
                             {"log", "--- streamed ---\n"},
                             {"error", error}}))
        << c.body;
  }
}

TEST_F(EnsureInstallRunner, EveryLineIsForwardedWhileTheLogIsCapped) {
  // 40,000 lines of 60 bytes, written at once just before the exit: far more than the log holds.
  std::string bytes;
  for (int i = 0; i < 40'000; ++i) {
    const std::string n = std::to_string(i);
    bytes += std::string(59 - n.size(), '0') + n + '\n';
  }
  const fs::path data = temp_.path() / "data";
  write_file(data, bytes);
  auto result = run(script("cat '" + data.string() + "'\n"));
  ASSERT_TRUE(result) << result.message();
  const Lines lines = lines_of(app_, "stdout");
  ASSERT_EQ(lines.size(), 40'000u);
  EXPECT_EQ(lines.back(), std::string(54, '0') + "39999");
  const std::string log = result->at("log");
  EXPECT_TRUE(log.ends_with("\n... [输出已截断]"));
  EXPECT_EQ(log.size(), kInstallLogMaxBytes + std::string_view("\n... [输出已截断]").size());
}

TEST_F(EnsureInstallRunner, TimeLimitEndsTheWholeScriptGroup) {
  const fs::path pgid_file = temp_.path() / "pgid";
  const fs::path file =
      script("echo $$ > '" + pgid_file.string() + "'\necho started\nsleep 60 &\nwait\n");
  auto result =
      run_ensure_install(app_, InstallRun{file, false, false, std::chrono::milliseconds(1000)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), "安装脚本运行超过 1 秒仍未结束，已终止");
  EXPECT_EQ(lines_of(app_, "stdout"), Lines{"started"});
  const int pgid = std::stoi(read_file(pgid_file));
  EXPECT_TRUE(testing::eventually([&] { return testing::live_processes_in_group(pgid).empty(); }));
}

TEST(EnsureInstallSplitter, LinesSpanningChunksAreJoinedBeforeDecoding) {
  InstallLineSplitter splitter;
  Lines got;
  auto on_line = [&](std::string line) { got.push_back(std::move(line)); };
  for (std::string_view chunk : {"a", "\r", "\n\xe4\xb8", "\xad\r", "\n", "\n", "tail\r"}) {
    splitter.feed(chunk, on_line);
  }
  EXPECT_EQ(got, (Lines{"a", "中"}));
  splitter.finish(on_line);
  EXPECT_EQ(got, (Lines{"a", "中", "tail\r"}));
  splitter.finish(on_line);
  EXPECT_EQ(got.size(), 3u);
}

TEST(EnsureInstallLog, CutsAtACharacterBoundaryPastTheLimit) {
  const std::string head = "--- streamed ---\n";
  const std::string marker = "\n... [输出已截断]";
  // Byte 120,000 falls on the second byte of the first "中".
  const std::string before_cut(kInstallLogMaxBytes - 1 - head.size(), 'x');
  EXPECT_EQ(build_install_log({before_cut + "中中"}), head + before_cut + marker);

  const std::string exact(kInstallLogMaxBytes - head.size(), 'y');
  EXPECT_EQ(build_install_log({exact}), head + exact);
  EXPECT_EQ(build_install_log({exact + "z"}), head + exact + marker);

  EXPECT_EQ(build_install_log({}), head);
  EXPECT_EQ(build_install_log({"[stdout] a", "[stderr] b"}), head + "[stdout] a\n[stderr] b");
}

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
  EXPECT_EQ(*found, linked / kInstallScriptName);

  auto missing = find_install_script({empty, folder_named_like_it});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(),
            "未找到 ensure-openclaw-linux.sh（打包资源 scripts/ 下缺失）。已检查: " +
                (empty / kInstallScriptName).string() + ", " +
                (folder_named_like_it / kInstallScriptName).string());
}

TEST(EnsureInstallScript, BuildTreeFallsBackToTheSourceScripts) {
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
      fs::create_symlink(fs::path(TOLVANE_SOURCE_DIR) / "tests/support/fake_npm" / tool,
                         bin_ / tool);
    }
    node_version("v22.14.0");
  }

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
    platform::SpawnOptions npm;
    npm.program = (bin_ / "npm").string();
    npm.args = {"install", "--prefix", prefix().string()};
    auto child = platform::ChildProcess::spawn(npm);
    ASSERT_TRUE(child) << child.message();
    ASSERT_TRUE(child->wait(std::chrono::seconds(10)).value_or(platform::ExitStatus{}).success());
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

  Result<json> run(bool skip_onboard, bool upgrade) {
    return run_ensure_install(app_, install(skip_onboard, upgrade));
  }

  Lines npm_argv() const { return split_nul(read_file(fake_ / "npm.argv")); }
  Lines openclaw_argv() const { return split_nul(read_file(fake_ / "openclaw.argv")); }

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
  ScopedEnv path_var_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  ScopedEnv fake_var_{"FAKE_NPM_DIR", fake_.string()};
  FakeApp app_;
};

const Lines kEnvPhases = {"precheck_ok", "env_begin", "env_path_ok"};
const Lines kNodeInstallPhases = {"precheck_ok", "node_not_found", "node_install_begin",
                                  "node_install_msi"};
const Lines kInstallPhases = {"node_ok", "stage_cli_install_begin",
                              "running_official_install_ps1_wait", "official_install_ps1_finished"};
const Lines kOnboardPhases = {"onboard_prepare", "onboard_exec", "script_finished_ok"};

TEST_F(EnsureInstallScriptRun, NeedsNodeJs22_14OrNewer) {
  skip_if_a_real_openclaw_is_found();
  struct Case {
    const char* version;
    int exit_code;
  };
  const Case cases[] = {
      {"v18.19.1", 6}, {"v22.13.1", 6}, {"v22.14.0", 0}, {"v24.0.0", 0},
      {"v100.0.0", 0}, {"v22", 6},      {"", 6},         {"v9999999999.0.0", 6},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(npm_argv(),
            (Lines{"ci", "--no-audit", "--no-fund", "--no-update-notifier", "--loglevel=error"}));
  EXPECT_EQ(read_file(fake_ / "npm.stdin"), "/dev/null\n");
  // The whole tree comes from the lockfile shipped beside the script, installed in a fresh folder
  // that then became the prefix's lib/.
  EXPECT_EQ(read_file(fake_ / "npm.lockfile"),
            read_file(script_.parent_path() / "openclaw-pin" / "package-lock.json"));
  EXPECT_TRUE(read_file(fake_ / "npm.cwd").starts_with((prefix() / ".install-").string()));
  EXPECT_EQ(fs::read_symlink(prefix() / "bin/openclaw"),
            "../lib/node_modules/openclaw/openclaw.mjs");
  EXPECT_TRUE(fs::exists(prefix() / "lib/package-lock.json"));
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
  EXPECT_FALSE(fs::exists(fake_ / "npm.argv"));
  EXPECT_EQ(openclaw_argv().at(0), "onboard");

  fs::remove(fake_ / "openclaw.argv");
  FakeApp app;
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
  EXPECT_EQ(phases_of(app_), concat(kEnvPhases, {"node_ok", "stage_cli_install_begin",
                                                 "running_official_install_ps1_wait"}));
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
    EXPECT_TRUE(out->stdout_bytes.ends_with("[ensure-openclaw] ui=node_required_manual\n"))
        << out->stdout_bytes;
  }
}

TEST_F(EnsureInstallScriptRun, RefusesUnknownFlagsAndOptionLikeChoices) {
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
    EXPECT_EQ(out->status.code, 2) << args[0];
    EXPECT_EQ(out->stdout_bytes, "") << args[0];
  }
  EXPECT_FALSE(fs::exists(fake_ / "node.calls"));
}

TEST_F(EnsureInstallScriptRun, CommandBodyRunsTheShippedScript) {
  skip_if_a_real_openclaw_is_found();
  auto result = testing::call_command("run_ensure_openclaw_windows_install",
                                      {{"skipOnboard", true}, {"upgrade", nullptr}}, app_);
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(result->at("ok"), true) << result->at("log");
  EXPECT_EQ(phases_of(app_), concat(concat(kEnvPhases, kInstallPhases), {"skip_onboard_exit"}));
}

}  // namespace
}  // namespace tolvane
