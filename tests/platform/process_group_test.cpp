#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/process.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::live_processes_in_group;
using testing::read_file;

// The one-letter state of /proc/<pid>/stat ('Z' for a zombie), or nothing once the id is free.
std::optional<char> process_state(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

ChildProcess spawn_shell(const std::string& script, OutputMode out = OutputMode::Null) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.stdout_target.mode = out;
  auto child = ChildProcess::spawn(options);
  EXPECT_TRUE(child) << child.message();
  return std::move(child.value());
}

// A leader that ended before its helpers: the group is still ours, and its id stays taken by the
// unreaped leader until the group is ended, so the group signal reaches the helpers only.
TEST(ProcessGroup, AnEndedLeaderHoldsTheGroupIdUntilTheGroupIsEnded) {
  ChildProcess child = spawn_shell("sleep 1000 >/dev/null 2>&1 & echo $!", OutputMode::Capture);
  const int leader = child.pid();
  auto output = child.collect(30s);
  ASSERT_TRUE(output) << output.message();
  EXPECT_EQ(output->status.code, 0);
  const int helper = std::atoi(output->stdout_bytes.c_str());
  ASSERT_GT(helper, 0) << output->stdout_bytes;

  EXPECT_EQ(process_state(leader), 'Z');
  EXPECT_EQ(live_processes_in_group(leader), std::vector<int>{helper});
  EXPECT_EQ(child.is_running(), false);
  EXPECT_EQ(child.try_wait()->code, 0);

  child.terminate_group(0ms);
  EXPECT_TRUE(eventually([&] { return live_processes_in_group(leader).empty(); }));
  EXPECT_EQ(process_state(leader), std::nullopt);
  // Reaped: the id may be anyone's now, so nothing goes out any more.
  child.signal_group(SIGKILL);
  EXPECT_EQ(child.try_wait()->code, 0);

  // A dropped handle reaps an ended child, too.
  std::optional<ChildProcess> ended(spawn_shell("exit 3"));
  const int pid = ended->pid();
  EXPECT_EQ(ended->wait()->code, 3);
  EXPECT_EQ(process_state(pid), 'Z');
  ended.reset();
  EXPECT_EQ(process_state(pid), std::nullopt);
}

// Pending signals of a process, as /proc shows them (the process and its thread group).
bool has_pending(int pid, int signal) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  const unsigned long long bit = 1ULL << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
    }
  }
  return false;
}

// A process of ours that takes `pid` as its id and leads a group of that id, with SIGTERM blocked
// so a stray one stays pending where the test can see it. Nothing when the id went elsewhere.
std::optional<int> take_id_as_group_leader(int pid) {
  std::ofstream last("/proc/sys/kernel/ns_last_pid");
  if (!last) return std::nullopt;
  last << (pid - 1);
  last.close();
  if (!last) return std::nullopt;
  int ready[2];
  if (::pipe(ready) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    char byte = 'r';
    (void)::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  const bool started = child > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (started && child == pid) return child;
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return std::nullopt;
}

// The id of a reaped leader handed to an unrelated group: the old handle signals nothing there.
TEST(ProcessGroup, NoSignalReachesAGroupThatTookTheIdAfterTheReap) {
  if (!std::ofstream("/proc/sys/kernel/ns_last_pid")) {
    GTEST_SKIP() << "the next process id cannot be chosen here (needs CAP_SYS_ADMIN)";
  }
  std::optional<int> stranger;
  for (int attempt = 0; attempt < 50 && !stranger; ++attempt) {
    ChildProcess old = spawn_shell("exit 0");
    const int id = old.pid();
    old.terminate_group(0ms);
    ASSERT_EQ(process_state(id), std::nullopt);
    stranger = take_id_as_group_leader(id);
    if (!stranger) continue;

    old.signal_group(SIGTERM);
    old.terminate_group(1ms);
    // Alive (not a zombie of ours) and nothing pending: no signal reached it.
    const auto state = process_state(id);
    ASSERT_TRUE(state.has_value());
    EXPECT_NE(*state, 'Z');
    EXPECT_FALSE(has_pending(id, SIGTERM));
    EXPECT_FALSE(has_pending(id, SIGKILL));
    ::kill(*stranger, SIGKILL);
    ::waitpid(*stranger, nullptr, 0);
  }
  if (!stranger) GTEST_SKIP() << "other processes kept taking the freed id";
}

}  // namespace
}  // namespace tolvane::platform
