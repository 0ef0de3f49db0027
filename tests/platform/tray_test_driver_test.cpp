/*
 * Tests a tray that takes its clicks from a named pipe instead of a desktop icon. say() writes
 * lines as an outside process would, the tray reads them, and the handler passed to create()
 * records the ids on the GUI thread, so tests poll for the result. The other cases cover which
 * paths open_pipe_tray refuses and when install_tray_test_driver replaces the backend behind
 * tray().
 */
#include "platform/tray_test_driver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"
#include "support/facility_fakes.hpp"
#include "support/facility_gui_thread.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

const std::vector<TrayMenuItem> kMenu = {
    {"show", "Show Tolvane"}, {"new_chat", "New Chat"}, {"", "", true}, {"quit", "Quit Tolvane"}};

// Writes as a test of the running app would: open, write, close.
void say(const fs::path& pipe, std::string_view text) {
  // With O_NONBLOCK, opening a pipe for writing fails at once when nobody reads it; without it the
  // test would hang here.
  int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "nobody reads " << pipe;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Whether anybody holds the pipe open for reading.
bool read_by_someone(const fs::path& pipe) {
  // Relies on the same immediate failure, and a path that does not exist also counts as not read.
  // Nothing is written, so the reader gets no stray line.
  int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class PipeTray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::start_gui_thread()) << "needs a display"; }
  static void TearDownTestSuite() { testing::stop_gui_thread(); }

  // Finds the GUI thread by posting a job to it and waiting for the id. If the wait gives up, the
  // default id comes back, which matches no running thread, so comparisons with it fail.
  std::thread::id gui_thread() {
    std::mutex mu;
    std::optional<std::thread::id> id;
    post_to_gui([&] {
      std::lock_guard lock(mu);
      id = std::this_thread::get_id();
    });
    testing::wait_until([&] {
      std::lock_guard lock(mu);
      return id.has_value();
    });
    std::lock_guard lock(mu);
    return id.value_or(std::thread::id());
  }

  testing::TempFolder root{"pipe_tray_test"};
};

TEST_F(PipeTray, ClicksReachTheMenuHandlerOnTheGuiThread) {
  fs::path pipe = root.path() / "tray";
  auto tray = open_pipe_tray(pipe);
  ASSERT_TRUE(tray) << tray.message();
  struct stat info {};
  ASSERT_EQ(stat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // Only the user may read or write the pipe, since whoever can write to it can click the menu.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::mutex mu;
  std::vector<std::string> chosen;
  std::vector<std::thread::id> threads;
  ASSERT_TRUE((*tray)->create({}, kMenu, [&](const std::string& id) {
    std::lock_guard lock(mu);
    chosen.push_back(id);
    threads.push_back(std::this_thread::get_id());
  }));
  EXPECT_EQ((*tray)->menu(), kMenu);

  // A line split over two writers, a writer that closes in between, CRLF, and lines that name
  // nothing on the menu (an unknown id, the separator's empty id, another verb).
  say(pipe, "click new_chat\nclick missing\nclick \ntap show\ncli");
  say(pipe, "ck quit\r\n");
  say(pipe, "click show\n");
  // The "show" line is written last, so by the time three ids are in, a bad line wrongly accepted
  // before it would show up in the exact comparison below.
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(mu);
    return chosen.size() >= 3;
  }));
  // Asked before `mu` is locked: the handler takes `mu` on the GUI thread, so waiting for that
  // thread with the lock held could stall.
  std::thread::id gui = gui_thread();
  std::lock_guard lock(mu);
  EXPECT_EQ(chosen, (std::vector<std::string>{"new_chat", "quit", "show"}));
  for (std::thread::id id : threads) EXPECT_EQ(id, gui);
}

TEST_F(PipeTray, ReadsTheRelabelledMenuAndStopsWhenDropped) {
  fs::path pipe = root.path() / "tray";
  auto tray = open_pipe_tray(pipe);
  ASSERT_TRUE(tray) << tray.message();
  std::mutex mu;
  std::vector<std::string> chosen;
  ASSERT_TRUE((*tray)->create({}, {{"show", "Show Tolvane"}}, [&](const std::string& id) {
    std::lock_guard lock(mu);
    chosen.push_back(id);
  }));
  // The first menu has only "show"; the same id is accepted once set_menu has brought it in.
  EXPECT_FALSE((*tray)->activate("quit"));
  ASSERT_TRUE((*tray)->set_menu(kMenu));
  EXPECT_TRUE((*tray)->activate("quit"));
  EXPECT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(mu);
    return chosen == std::vector<std::string>{"quit"};
  }));

  // Dropping the tray must close its reading end, whether or not the pipe's file stays on disk.
  tray->reset();
  EXPECT_FALSE(read_by_someone(pipe));
}

TEST_F(PipeTray, RefusesWhatOthersCouldWriteOrIsNoPipe) {
  fs::path plain = root.path() / "plain";
  // The content is a valid click, so it is the kind of file that gets refused, not its text.
  std::ofstream(plain) << "click quit\n";
  fs::path open_pipe = root.path() / "open";
  ASSERT_EQ(mkfifo(open_pipe.c_str(), 0600), 0);
  // mkfifo's mode is narrowed by the umask, so the write bits for group and others are set
  // separately.
  ASSERT_EQ(chmod(open_pipe.c_str(), 0622), 0);
  fs::path link = root.path() / "link";
  // The link is made before its target, but by the time of the loop it leads to a proper 0600
  // pipe; the refusal is due to the link itself.
  fs::create_symlink(root.path() / "tray", link);
  ASSERT_EQ(mkfifo((root.path() / "tray").c_str(), 0600), 0);

  for (const fs::path& path : {plain, open_pipe, link, root.path() / "no-folder" / "tray"}) {
    auto tray = open_pipe_tray(path);
    EXPECT_FALSE(tray) << path;
  }
}

// Whether the automation switch is on is the caller's to say (run() asks the command line and
// the environment); the pipe's variable alone leaves the real tray in place and the pipe unmade.
TEST_F(PipeTray, InstalledOnlyWithTheAutomationSwitchAndThePipeNamed) {
  fs::path pipe = root.path() / "tray";
  struct Case {
    bool automation;
    std::optional<std::string> pipe_env;
    bool installed;
  };
  // The installing case comes last, so the pipe it creates cannot upset the earlier checks that no
  // pipe exists.
  const Case cases[] = {
      {false, pipe.string(), false},
      {true, std::nullopt, false},
      {true, "", false},
      {true, pipe.string(), true},
  };
  // A change of backend is detected by comparing this address with what tray() returns later.
  TrayBackend* real = &tray();
  for (const Case& c : cases) {
    testing::ScopedEnv pipe_env(kTrayTestPipeEnv, c.pipe_env);
    auto installed = install_tray_test_driver(c.automation);
    // Not installing is a normal outcome: the call succeeds and its value is false.
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_EQ(*installed, c.installed) << c.automation << " " << c.pipe_env.value_or("(unset)");
    EXPECT_EQ(&tray() != real, c.installed);
    EXPECT_EQ(fs::exists(pipe), c.installed);
    EXPECT_EQ(read_by_someone(pipe), c.installed);
    // Takes the pipe tray out again so that later tests do not find it behind tray().
    if (*installed) set_tray_for_tests(nullptr);
  }
}

}  // namespace
}  // namespace tolvane::platform
