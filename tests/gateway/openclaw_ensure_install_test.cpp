/*
 * Tests the code that runs an install script and passes its output on, using tiny shell scripts
 * written for each case in place of the shipped one. Output travels from the script's two streams
 * through a line splitter to the app as events, and the same lines are gathered into a log of
 * limited size that ends up in the result object. The fixture puts a fake node of a usable version
 * on PATH, because the runner looks for one before it starts the script. The splitter and the log
 * builder are also tested alone, where chunk borders and byte counts can be set exactly.
 */
#include "gateway/openclaw_ensure_install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/ensure_install_events.hpp"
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
using namespace ensure_test;

// ---- The runner, with small scripts of the test's own -------------------------------------

class EnsureInstallRunner : public ::testing::Test {
 protected:
  // Each call writes a new file with the next number, so one test can hold several scripts at
  // once.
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
    // Static, because it runs while path_ is being initialised and depends only on the folder
    // handed in.
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"node", "npm"}) {
      fs::create_symlink(fs::path(TOLVANE_SOURCE_DIR) / "tests/support/fake_npm" / tool,
                         bin / tool);
    }
    // Lies in the root and not in bin, since FAKE_NPM_DIR points the fakes at the root.
    write_file(root / "node_version", "v22.14.0\n");
    return bin;
  }

  // temp_ has to stay first: the scoped settings below create files in it and take their values
  // from its path.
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
  // Order is promised only within a stream. The two arrive over separate channels, so the test
  // compares each one alone and not how they interleave.
  EXPECT_EQ(lines_of(app_, "stdout"),
            (Lines{"out 1", "out 2", "out 3", "out 4", "out 5", "中文 ✓"}));
  EXPECT_EQ(lines_of(app_, "stderr"), (Lines{"err 1", "err 2", "err 3", "err 4", "err 5"}));

  // The log holds the same lines in the order they were forwarded, tagged and without tabs.
  std::string want = "--- streamed ---\n";
  // The expected log is rebuilt from the events the app received, so it follows whatever
  // interleaving this run had. Lines are joined by a line break with none after the last.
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
  // Upgrade wins over the onboarding choice: with it set, -SkipOnboard is passed whether or not
  // the caller asked for it.
  const Case cases[] = {
      {false, false, {"-OnboardAuthChoice", "skip", "-SkipHealth"}},
      {true, false, {"-SkipOnboard"}},
      {false, true, {"-Upgrade", "-SkipOnboard"}},
      {true, true, {"-Upgrade", "-SkipOnboard"}},
  };
  // Prints each argument on its own line, so the forwarded lines are the argument list.
  const fs::path echo_args = script("for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  for (const auto& c : cases) {
    FakeApp app;
    auto result = run_ensure_install(app, InstallRun{echo_args, c.skip_onboard, c.upgrade});
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(lines_of(app, "stdout"), c.flags) << c.skip_onboard << c.upgrade;
  }
}

TEST_F(EnsureInstallRunner, LineEndsEmptyLinesAndInvalidBytes) {
  // Carriage returns go only when a line feed follows, and then several at once, so "cr
  // only\r\r\n" loses both while a final "c\r" keeps its own. Empty lines are dropped but blanks
  // inside a line stay. Bytes that are not UTF-8 turn into U+FFFD: one each for \xff and \xfe, and
  // one for the cut-off pair \xe4\xb8.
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
  // A script that ends itself with signal 9 is reported the way a shell does it, as 128 + 9 = 137.
  const Case cases[] = {{"exit 0\n", 0}, {"exit 1\n", 1}, {"exit 6\n", 6}, {"kill -9 $$\n", 137}};
  for (const auto& c : cases) {
    auto result = run(script(c.body));
    // A script that fails is still a successful call: the code and the error text travel inside
    // the object.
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
    // The number is padded to 59 characters and the line break makes 60, which gives 2,400,000
    // bytes in total.
    bytes += std::string(59 - n.size(), '0') + n + '\n';
  }
  const fs::path data = temp_.path() / "data";
  write_file(data, bytes);
  auto result = run(script("cat '" + data.string() + "'\n"));
  ASSERT_TRUE(result) << result.message();
  const Lines lines = lines_of(app_, "stdout");
  ASSERT_EQ(lines.size(), 40'000u);
  // 54 zeros and the five digits of 39999 make up the 59 characters, so the last line arrived
  // whole.
  EXPECT_EQ(lines.back(), std::string(54, '0') + "39999");
  const std::string log = result->at("log");
  EXPECT_TRUE(log.ends_with("\n... [输出已截断]"));
  // The limit covers the log text alone, and the marker is added on top. With one-byte characters
  // the cut falls exactly on the limit.
  EXPECT_EQ(log.size(), kInstallLogMaxBytes + std::string_view("\n... [输出已截断]").size());
}

TEST_F(EnsureInstallRunner, TimeLimitEndsTheWholeScriptGroup) {
  const fs::path pgid_file = temp_.path() / "pgid";
  // The shell writes down its own process id, which is also the id of its group. The sleep in the
  // background would outlive the shell if only the shell were ended.
  const fs::path file =
      script("echo $$ > '" + pgid_file.string() + "'\necho started\nsleep 60 &\nwait\n");
  auto result =
      run_ensure_install(app_, InstallRun{file, false, false, std::chrono::milliseconds(1000)});
  // Unlike a bad exit code, running out of time is an error without a result object. Lines printed
  // before the limit have still been forwarded.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), "安装脚本运行超过 1 秒仍未结束，已终止");
  EXPECT_EQ(lines_of(app_, "stdout"), Lines{"started"});
  const int pgid = std::stoi(read_file(pgid_file));
  // Ended processes may take a moment to vanish, so the group is polled until it is empty.
  EXPECT_TRUE(testing::eventually([&] { return testing::live_processes_in_group(pgid).empty(); }));
}

TEST(EnsureInstallSplitter, LinesSpanningChunksAreJoinedBeforeDecoding) {
  InstallLineSplitter splitter;
  Lines got;
  auto on_line = [&](std::string line) { got.push_back(std::move(line)); };
  // "a", "\r" and "\n" arrive apart and give "a". The three bytes of "中" are split over two chunks
  // and must be joined before decoding. The lone "\n" after that is an empty line and yields
  // nothing, and "tail\r" waits, as no line feed has come.
  for (std::string_view chunk : {"a", "\r", "\n\xe4\xb8", "\xad\r", "\n", "\n", "tail\r"}) {
    splitter.feed(chunk, on_line);
  }
  EXPECT_EQ(got, (Lines{"a", "中"}));
  splitter.finish(on_line);
  EXPECT_EQ(got, (Lines{"a", "中", "tail\r"}));
  // The first finish() emptied the buffer, so a second one adds no line.
  splitter.finish(on_line);
  EXPECT_EQ(got.size(), 3u);
}

TEST(EnsureInstallLog, CutsAtACharacterBoundaryPastTheLimit) {
  const std::string head = "--- streamed ---\n";
  const std::string marker = "\n... [输出已截断]";
  // Byte 120,000 falls on the second byte of the first "中".
  const std::string before_cut(kInstallLogMaxBytes - 1 - head.size(), 'x');
  // The heading and the x's fill 119,999 bytes, so the limit would leave one byte of a three-byte
  // character. The cut moves back to the start of that character, and the log ends one byte short
  // of the limit.
  EXPECT_EQ(build_install_log({before_cut + "中中"}), head + before_cut + marker);

  // A log of exactly the limit is kept whole and gets no marker; one byte more brings it.
  const std::string exact(kInstallLogMaxBytes - head.size(), 'y');
  EXPECT_EQ(build_install_log({exact}), head + exact);
  EXPECT_EQ(build_install_log({exact + "z"}), head + exact + marker);

  EXPECT_EQ(build_install_log({}), head);
  EXPECT_EQ(build_install_log({"[stdout] a", "[stderr] b"}), head + "[stdout] a\n[stderr] b");
}

}  // namespace
}  // namespace tolvane
