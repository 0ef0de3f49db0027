/*
 * Tests the launch log by writing to a folder made for the test and reading the file back. The
 * fixture overrides the runtime folder before any line is written, and the path is worked out
 * again for each line, so a test can redirect the log midway. Tests that end the process run their
 * body in a child through EXPECT_EXIT; the parent then checks the exit, the error output and the
 * file the child left behind.
 */
#include "core/launch_log.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/env.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Matches the prefix "[YYYY-MM-DD hh:mm:ss.mmm] ", which is 26 characters long; the substr(26)
// calls below depend on that length.
const std::string kStamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )";

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed
// comparison.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_all(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The pattern must cover the whole text. A dot does not match a line break, so patterns that span
// lines spell out "\n".
bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

// Called inside the child processes that are meant to crash, so they leave no core files and the
// test runner keeps its own limit.
void no_core_dumps() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// Points TMPDIR at a fresh folder, so the log lands where the test can read it.
class LaunchLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-launch-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    tmp_ = root_ / "tmp";
    fs::create_directory(tmp_);
    use_tmpdir(tmp_);
    log_ = tmp_ / "tolvane-launch.log";
  }
  void TearDown() override {
    // The override is dropped before the folder it points to is deleted.
    tmpdir_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void use_tmpdir(const fs::path& dir) {
    tmpdir_.reset();
    tmpdir_.emplace(&platform::AppPaths::runtime_dir, dir);
  }

  std::optional<testing::ScopedAppPaths> tmpdir_;
  fs::path root_, tmp_, log_;
};

TEST_F(LaunchLogTest, EachRunAppendsAHeaderBlock) {
  for (int run = 0; run < 2; ++run) {
    // Each round is a separate process, so the second must append to the file of the first: 2 runs
    // of 3 header lines and 1 message make 8 lines.
    EXPECT_EXIT(
        {
          init_launch_log();
          append_launch_log("setup: 开始");
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  std::vector<std::string> lines = read_lines(log_);
  ASSERT_EQ(lines.size(), 8u);
  // The child runs the same program in the same folder, so the parent can work out the expected
  // exe and cwd lines from itself.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string cwd = fs::current_path().string();
  for (size_t run = 0; run < 2; ++run) {
    const std::string* block = &lines[run * 4];
    EXPECT_EQ(block[0].substr(26), "======== Tolvane 启动 " + log_.string() + " ========");
    EXPECT_EQ(block[1].substr(26), "exe: " + exe);
    EXPECT_EQ(block[2].substr(26), "cwd: " + cwd);
    EXPECT_EQ(block[3].substr(26), "setup: 开始");
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(matches(block[i], kStamp + ".*")) << block[i];
  }
}

TEST_F(LaunchLogTest, LinesKeepTheMessageBytesUnchanged) {
  // An empty message still gives a stamp and a line break, and a message with a line break inside
  // gets one stamp, not one for each line.
  append_launch_log("");
  append_launch_log("first\nsecond");
  append_launch_log("tray: 主窗口已隐藏到托盘");
  std::string text = read_all(log_);
  EXPECT_TRUE(matches(
      text, kStamp + "\n" + kStamp + "first\nsecond\n" + kStamp + "tray: 主窗口已隐藏到托盘\n"))
      << text;
}

TEST_F(LaunchLogTest, FolderIsLookedUpForEveryLine) {
  append_launch_log("one");
  fs::path other = root_ / "other";
  fs::create_directory(other);
  use_tmpdir(other);
  append_launch_log("two");
  EXPECT_TRUE(matches(read_all(log_), kStamp + "one\n"));
  EXPECT_TRUE(matches(read_all(other / "tolvane-launch.log"), kStamp + "two\n"));
}

TEST_F(LaunchLogTest, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8, kLines = 200;
  const std::string filler(120, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &filler] {
      for (int n = 0; n < kLines; ++n) {
        append_launch_log("t" + std::to_string(t) + " n" + std::to_string(n) + " " + filler);
      }
    });
  }
  for (auto& th : threads) th.join();

  std::vector<std::string> lines = read_lines(log_);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // A torn or mixed line fails this pattern. The set then holds one entry per thread and line
  // number, so 8 * 200 = 1600 distinct entries mean that no line was lost or doubled.
  const std::regex line_re(kStamp + "(t\\d n\\d+) " + filler);
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
    seen.insert(m[1]);
  }
  EXPECT_EQ(seen.size(), lines.size());
}

TEST_F(LaunchLogTest, CreatesThePrivateFile) {
  append_launch_log("hello");
  EXPECT_EQ(fs::status(log_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Never a fixed name in the shared temporary folder, where another user could take it first.
TEST_F(LaunchLogTest, LivesInAFolderOfTheUsersOwn) {
  const fs::path cache = root_ / "cache";
  // With no runtime folder the log goes to a "tolvane" folder below the cache folder. temp_dir is
  // set as well, to show that it is not used as a fallback.
  testing::ScopedAppPaths paths([&](platform::AppPaths& p) {
    p.runtime_dir.reset();
    p.cache_dir = cache;
    p.temp_dir = tmp_;
  });
  EXPECT_EQ(launch_log_path(), cache / "tolvane" / "tolvane-launch.log");
  init_launch_log();
  // Neither the cache folder nor its subfolder existed; the log creates them, and its own folder
  // is open to the owner alone.
  EXPECT_EQ(fs::status(cache / "tolvane").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(read_all(launch_log_path()).find("Tolvane"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp_ / "tolvane-launch.log"));

  // A runtime folder takes priority over the cache folder, and the log then lies directly in it.
  testing::ScopedAppPaths runtime(&platform::AppPaths::runtime_dir, root_ / "run");
  EXPECT_EQ(launch_log_path(), root_ / "run" / "tolvane-launch.log");
}

TEST_F(LaunchLogTest, DoesNotFollowASymlinkAtTheLogPath) {
  fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "original\n";
  fs::create_symlink(victim, log_);
  append_launch_log("redirected?");
  EXPECT_EQ(read_all(victim), "original\n");
  // The link itself must survive too: the log gives up the line and does not replace the link with
  // a file.
  EXPECT_TRUE(fs::is_symlink(log_));
}

TEST_F(LaunchLogTest, LeavesAFileOfAnotherUserAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  std::ofstream(log_) << "theirs\n";
  // Root can write to this file whatever its mode, so unchanged content shows that the owner was
  // checked, not that access was denied.
  ASSERT_EQ(chown(log_.c_str(), 65534, 65534), 0);
  append_launch_log("mine");
  EXPECT_EQ(read_all(log_), "theirs\n");
}

TEST_F(LaunchLogTest, WritesNothingWhereNoFileCanBe) {
  // A folder or a FIFO at the log path, a missing folder, a file where the folder should be.
  fs::create_directory(root_ / "dir-at-path");
  fs::create_directory(root_ / "dir-at-path" / "tolvane-launch.log");
  fs::create_directory(root_ / "fifo-at-path");
  // Opening a FIFO for writing normally blocks until a reader appears, and here there is none, so
  // a plain open would hang the test.
  ASSERT_EQ(mkfifo((root_ / "fifo-at-path" / "tolvane-launch.log").c_str(), 0600), 0);
  std::ofstream(root_ / "plain-file") << "x";
  for (const char* dir : {"dir-at-path", "fifo-at-path", "missing", "plain-file"}) {
    SCOPED_TRACE(dir);
    use_tmpdir(root_ / dir);
    append_launch_log("lost");  // must neither block nor fail
  }
  EXPECT_TRUE(fs::is_directory(root_ / "dir-at-path" / "tolvane-launch.log"));
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  EXPECT_EQ(read_all(root_ / "plain-file"), "x");
}

TEST_F(LaunchLogTest, PanicIsLoggedOnceAndStillReported) {
  EXPECT_EXIT(
      {
        no_core_dumps();
        init_launch_log();
        panic_with("invariant broken");
      },
      ::testing::KilledBySignal(SIGABRT),
      "panicked at .*launch_log_test.cpp:[0-9]+:[0-9]+:\ninvariant broken");
  std::string text = read_all(log_);
  EXPECT_TRUE(matches(
      text, "(.*\n)*" + kStamp +
                R"(PANIC: panicked at .*launch_log_test\.cpp:\d+:\d+:\ninvariant broken\n)"))
      << text;
  // The abort that ends a panic raises SIGABRT, which is logged on its own as a fatal signal. One
  // entry shows that the panic is not reported a second time that way.
  EXPECT_EQ(count_of(text, "PANIC: "), 1u) << text;
}

TEST_F(LaunchLogTest, UncaughtExceptionOnAnyThreadIsAPanic) {
  EXPECT_EXIT(
      {
        no_core_dumps();
        init_launch_log();
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "worker failed");
  std::string text = read_all(log_);
  EXPECT_TRUE(
      matches(text, "(.*\n)*" + kStamp + "PANIC: panicked at <unknown>:0:0:\nworker failed\n"))
      << text;
  EXPECT_EQ(count_of(text, "PANIC: "), 1u) << text;
}

TEST_F(LaunchLogTest, FatalSignalsAreLogged) {
  const std::pair<int, std::string> signals[] = {
      {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
      {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
  };
  for (const auto& [number, name] : signals) {
    SCOPED_TRACE(name);
    // Starts each signal with a new file, so the last line cannot come from an earlier round.
    fs::remove(log_);
    EXPECT_EXIT(
        {
          no_core_dumps();
          init_launch_log();
          std::raise(number);
        },
        ::testing::KilledBySignal(number), "");
    std::vector<std::string> lines = read_lines(log_);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(matches(lines.back(), kStamp + "PANIC: fatal signal " + name)) << lines.back();
  }
}

TEST_F(LaunchLogTest, PanicWithoutAWritableLogStillAborts) {
  // The folder does not exist, so nothing can be logged; the message must still reach the error
  // output and the process must still abort.
  use_tmpdir(root_ / "missing");
  EXPECT_EXIT(
      {
        no_core_dumps();
        init_launch_log();
        panic_with("nowhere to log");
      },
      ::testing::KilledBySignal(SIGABRT), "nowhere to log");
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

}  // namespace
}  // namespace tolvane
