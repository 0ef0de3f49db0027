#include "gateway/gateway_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/kv_store.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeOpenclaw;
using testing::FakeOpenclawHome;
using testing::live_processes_in_group;
using testing::loopback_port_open;
using testing::read_file;
using testing::write_file;

// Every process of the group has ended (a killed process may take a moment to go).
bool group_gone(int pgid) {
  // Polls instead of checking once, because signalled processes leave the group with a delay.
  return eventually([&] { return live_processes_in_group(pgid).empty(); });
}

// Restart and stop share this answer when no executable can be found.
const nlohmann::json kNoExecutable = {
    {"ok", false},
    {"error", "未找到 openclaw。请先安装或在「本机设置 → 连助手」填写 openclaw.cmd 完整路径。"}};

// MANAGED_CHILD outlives a single test, so it is emptied on both sides. TearDown runs before the
// members are destroyed, which means a held process ends while home_ and fake_ still exist.
class GatewayProcess : public ::testing::Test {
 protected:
  void SetUp() override { stop_managed_child(); }
  void TearDown() override { stop_managed_child(); }

  fs::path logs() const { return home_.openclaw_dir() / "logs"; }

  // The path need not exist; tests store a missing one to reach the not-found answer.
  void configure(const std::string& executable) {
    ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", executable}}));
  }

  // Starts the fake as a listening gateway and stores it as the held child.
  int start_held_gateway() {
    // Without this, the wait below could return the port published by an earlier gateway and
    // report readiness too soon.
    fake_.clear_gateway_port();
    auto child = spawn_openclaw_gateway(fake_.executable().string());
    EXPECT_TRUE(child) << child.message();
    if (!child) return 0;
    // The pid must be read before the child is moved into the slot. It doubles as the group id
    // because the child leads its own process group.
    const int pgid = child->pid();
    MANAGED_CHILD.store(std::move(*child));
    EXPECT_TRUE(fake_.wait_for_gateway_port(10s).has_value());
    return pgid;
  }

  FakeOpenclawHome home_{"/usr/bin:/bin"};
  // Built from home_.root(), so it has to be declared after home_.
  FakeOpenclaw fake_{home_.root() / "tool"};
};

TEST_F(GatewayProcess, StoppingTheHeldGatewayEndsItsWholeProcessGroup) {
  fake_.on({"gateway"}).listens(0).leaves_child();
  const int pgid = start_held_gateway();
  const auto port = fake_.wait_for_gateway_port(1s);
  ASSERT_TRUE(port);
  EXPECT_TRUE(loopback_port_open(*port));
  EXPECT_EQ(MANAGED_CHILD.examine().state, ManagedChildSlot::State::Running);
  // Confirms that the gateway really left a child of its own; otherwise an empty group would say
  // nothing about descendants.
  ASSERT_TRUE(fake_.calls().at(0).child_pid.has_value());

  EXPECT_TRUE(stop_managed_child());
  EXPECT_TRUE(group_gone(pgid));
  EXPECT_FALSE(loopback_port_open(*port));
  EXPECT_EQ(MANAGED_CHILD.examine().state, ManagedChildSlot::State::Empty);
  // The slot is empty by now, so a second stop reports that there was nothing to end.
  EXPECT_FALSE(stop_managed_child());
}

TEST_F(GatewayProcess, GatewayThatIgnoresSigtermIsKilledAfterTheGrace) {
  // SIGTERM has no effect on this fake, so the group can disappear only if the stop goes on to a
  // forced kill.
  fake_.on({"gateway"}).listens(0).ignores_sigterm();
  const int pgid = start_held_gateway();
  EXPECT_TRUE(stop_managed_child());
  EXPECT_TRUE(group_gone(pgid));
}

TEST_F(GatewayProcess, ChildRunsInItsOwnGroupWithNullStdinAndAugmentedPath) {
  fake_.on({"gateway"}).listens(0);
  const int pgid = start_held_gateway();
  const auto call = fake_.calls().at(0);
  EXPECT_EQ(call.argv, std::vector<std::string>{"gateway"});
  EXPECT_EQ(call.pgid, pgid);
  EXPECT_EQ(call.stdin_target, "/dev/null");
  EXPECT_EQ(call.env.at("PATH"), augmented_path());
}

TEST_F(GatewayProcess, OutputIsAppendedToTheTwoLogFiles) {
  // The earlier line must survive, which shows that the log is opened for appending and not
  // truncated.
  write_file(logs() / "tolvane-gateway.log", "earlier\n");
  fake_.on({"gateway"}).prints("to stdout\n").prints_err("to stderr\n").exits(0);
  // The blanks around the path must be trimmed before the process is started, or no such file
  // would be found.
  auto child = spawn_openclaw_gateway("  " + fake_.executable().string() + " ");
  ASSERT_TRUE(child) << child.message();
  // The logs are compared after the process has exited, when all its output has been written.
  ASSERT_TRUE(child->wait(10s));
  EXPECT_EQ(read_file(logs() / "tolvane-gateway.log"), "earlier\nto stdout\n");
  EXPECT_EQ(read_file(logs() / "tolvane-gateway.err.log"), "to stderr\n");
}

TEST_F(GatewayProcess, UnpreparableLogsDoNotStopTheStart) {
  // A regular file occupies the folder's name, so neither log can be created. The gateway must
  // still run to a successful exit, with its output discarded and this file unchanged.
  write_file(logs(), "a file where the folder should be");
  fake_.on({"gateway"}).prints("lost\n").exits(0);
  auto child = spawn_openclaw_gateway(fake_.executable().string());
  ASSERT_TRUE(child) << child.message();
  const auto status = child->wait(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(read_file(logs()), "a file where the folder should be");
}

TEST_F(GatewayProcess, StartThatCannotCreateTheProcessGivesTheSystemText) {
  // The failure to execute comes back from the spawn call itself, not later as an exit code of a
  // child.
  auto child = spawn_openclaw_gateway((home_.root() / "nowhere" / "openclaw").string());
  ASSERT_FALSE(child);
  EXPECT_EQ(child.message(), "No such file or directory");
}

TEST_F(GatewayProcess, HeldChildThatEndedReportsItsExitCodeUntilStopped) {
  fake_.on({"gateway"}).exits(7);
  auto child = spawn_openclaw_gateway(fake_.executable().string());
  ASSERT_TRUE(child);
  MANAGED_CHILD.store(std::move(*child));
  // The exit is noticed by examining the slot, and the process needs a moment to get there, hence
  // the polling.
  ASSERT_TRUE(
      eventually([] { return MANAGED_CHILD.examine().state == ManagedChildSlot::State::Ended; }));
  const auto examined = MANAGED_CHILD.examine();
  ASSERT_TRUE(examined.exit);
  EXPECT_EQ(examined.exit->code, 7);
  // A child that has ended still occupies the slot, so stopping it returns true, unlike stopping
  // an empty slot.
  EXPECT_TRUE(stop_managed_child());
}

TEST_F(GatewayProcess, StoringANewChildEndsTheOneHeldBefore) {
  fake_.on({"gateway"}).listens(0);
  const int first = start_held_gateway();
  // No stop is called in between: storing the second child must by itself end the first one's
  // group.
  const int second = start_held_gateway();
  EXPECT_TRUE(group_gone(first));
  EXPECT_FALSE(live_processes_in_group(second).empty());
  EXPECT_EQ(MANAGED_CHILD.examine().state, ManagedChildSlot::State::Running);
}

TEST_F(GatewayProcess, RestartReplacesTheHeldGateway) {
  fake_.on({"gateway"}).listens(0);
  configure(fake_.executable().string());
  // With nothing held yet, a restart is simply a start.
  EXPECT_EQ(restart_gateway(), nlohmann::json({{"ok", true}}));
  const auto first_port = fake_.wait_for_gateway_port(10s);
  ASSERT_TRUE(first_port);
  // The restart answer carries no pid, so the group id comes from the fake's own record of the
  // call.
  const int first = fake_.calls().at(0).pgid;

  // Forgets the first port, so that the next wait is satisfied by the second gateway alone.
  fake_.clear_gateway_port();
  EXPECT_EQ(restart_gateway(), nlohmann::json({{"ok", true}}));
  ASSERT_TRUE(fake_.wait_for_gateway_port(10s));
  EXPECT_TRUE(group_gone(first));
  EXPECT_EQ(fake_.calls().size(), 2u);
  EXPECT_EQ(MANAGED_CHILD.examine().state, ManagedChildSlot::State::Running);
}

TEST_F(GatewayProcess, RestartWithoutExecutableStopsTheOldOneAndSaysSo) {
  fake_.on({"gateway"}).listens(0);
  const int held = start_held_gateway();
  // The old gateway is stopped even though no replacement can be found, so a failed restart leaves
  // nothing running.
  configure((home_.root() / "nowhere" / "openclaw").string());
  EXPECT_EQ(restart_gateway(), kNoExecutable);
  EXPECT_TRUE(group_gone(held));
  EXPECT_EQ(MANAGED_CHILD.examine().state, ManagedChildSlot::State::Empty);
}

TEST_F(GatewayProcess, RestartWhoseSpawnFailsCarriesTheSystemText) {
  // Found (executable file) but not startable: an unknown binary format.
  const fs::path broken = home_.root() / "broken" / "openclaw";
  // The literal is split because "\x7fE" would be read as one longer hex escape. The length 12 is
  // one byte for the escape plus eleven for the text.
  write_file(broken, std::string("\x7f"
                                 "ELF garbage",
                                 12));
  fs::permissions(broken, fs::perms(0755));
  configure(broken.string());
  EXPECT_EQ(
      restart_gateway(),
      nlohmann::json({{"ok", false}, {"error", "重启 Gateway 失败（spawn）：Exec format error"}}));
}

TEST_F(GatewayProcess, StopCommandOutcomes) {
  // A held child that was ended makes the answer ok even if the tool is missing or fails. Without
  // one, "not running" on stderr or "No service installed" on stdout still counts as stopped.
  // Other failures report stderr, then stdout, each trimmed and joined by a line feed, so " boom
  // \n" and "\tout\n" become "boom\nout"; with both empty, the exit code is given.
  const struct {
    const char* name;
    bool held;
    bool tool_found;
    int exit_code;
    std::string err;
    std::string out;
    nlohmann::json expected;
  } cases[] = {
      {"held, tool missing", true, false, 0, "", "", {{"ok", true}, {"error", nullptr}}},
      {"held, stop fails", true, true, 1, "boom", "", {{"ok", true}}},
      {"stopped by the tool", false, true, 0, "", "", {{"ok", true}}},
      {"not running, in capitals", false, true, 1, "Gateway is NOT RUNNING\n", "", {{"ok", true}}},
      {"no service", false, true, 1, "", "No service installed", {{"ok", true}}},
      {"bare exit code",
       false,
       true,
       2,
       "",
       "",
       {{"ok", false}, {"error", "停止 Gateway 失败：退出码 2"}}},
      {"stderr then stdout",
       false,
       true,
       1,
       " boom \n",
       "\tout\n",
       {{"ok", false}, {"error", "停止 Gateway 失败：boom\nout"}}},
      {"invalid UTF-8 replaced",
       false,
       true,
       1,
       "bad \xff",
       "",
       {{"ok", false}, {"error", "停止 Gateway 失败：bad \xEF\xBF\xBD"}}},
      {"tool missing", false, false, 0, "", "", kNoExecutable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate tool in its own folder keeps the recorded calls of one case out of the next.
    FakeOpenclaw tool(home_.root() / "stop" / c.name);
    tool.on({"gateway"}).listens(0);
    tool.on({"gateway", "stop"}).exits(c.exit_code).prints_err(c.err).prints(c.out);
    int held_group = 0;
    if (c.held) {
      auto child = spawn_openclaw_gateway(tool.executable().string());
      ASSERT_TRUE(child);
      held_group = child->pid();
      MANAGED_CHILD.store(std::move(*child));
      ASSERT_TRUE(tool.wait_for_gateway_port(10s));
    }
    configure(c.tool_found ? tool.executable().string() : (home_.root() / "nowhere").string());

    EXPECT_EQ(stop_gateway(), c.expected);
    // The slot must end up empty whatever the tool answered.
    EXPECT_EQ(MANAGED_CHILD.examine().state, ManagedChildSlot::State::Empty);
    if (c.held) {
      EXPECT_TRUE(group_gone(held_group));
    }
    if (c.tool_found) {
      const auto calls = tool.calls();
      ASSERT_FALSE(calls.empty());
      // The last call is checked because in the held cases the first one started the gateway.
      EXPECT_EQ(calls.back().argv, (std::vector<std::string>{"gateway", "stop"}));
    }
  }
}

TEST_F(GatewayProcess, StopCommandWithUnreadableSettings) {
  // A regular file serves as the data folder, so the settings cannot be read and the executable
  // path stays unknown.
  write_file(home_.root() / "blocked", "x");
  testing::ScopedAppPaths data(&platform::AppPaths::data_dir, home_.root() / "blocked");
  const auto answer = stop_gateway();
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["error"].is_string() && !answer["error"].get<std::string>().empty());

  fake_.on({"gateway"}).listens(0);
  // This start needs no settings because it passes the path directly. Ending the held child is
  // then enough for an ok answer, and the settings failure is not reported.
  start_held_gateway();
  EXPECT_EQ(stop_gateway(), nlohmann::json({{"ok", true}, {"error", nullptr}}));
}

TEST_F(GatewayProcess, QuitStopsTheGatewayOnlyWhenTheSettingIsTrue) {
  fake_.on({"gateway"}).listens(0);
  // Only the boolean true stops the gateway; the string "true" and the number 1 do not, and
  // neither does a missing setting.
  const struct {
    nlohmann::json record;
    bool stops;
  } cases[] = {
      {{{"stopManagedGatewayOnQuit", true}}, true},
      {{{"stopManagedGatewayOnQuit", "true"}}, false},
      {{{"stopManagedGatewayOnQuit", 1}}, false},
      {{{"stopManagedGatewayOnQuit", false}}, false},
      {nlohmann::json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump());
    const int group = start_held_gateway();
    ASSERT_TRUE(write_gateway_local_merged(c.record));
    stop_gateway_on_quit();
    if (c.stops) {
      EXPECT_TRUE(group_gone(group));
    } else {
      EXPECT_FALSE(live_processes_in_group(group).empty());
    }
    // In the cases that keep the gateway it is still running here, and it must not reach the next
    // round.
    stop_managed_child();
  }
}

TEST_F(GatewayProcess, ErrorLogTailIsTheLastBytesTrimmed) {
  const fs::path err_log = logs() / "tolvane-gateway.err.log";
  EXPECT_EQ(read_gateway_err_log_tail(8192), "");  // missing

  write_file(err_log, "");
  EXPECT_EQ(read_gateway_err_log_tail(8192), "");

  // The parts add up to 1808 + 3 + 8185 + 4 = 10000 bytes. The last 8192 therefore begin exactly
  // at the line feed before the two spaces, and trimming removes those three bytes and the final
  // line feed.
  std::string text(10'000 - 8'192, 'a');
  text += "\n  " + std::string(8'192 - 7, 'b') + "end\n";
  ASSERT_EQ(text.size(), 10'000u);
  write_file(err_log, text);
  EXPECT_EQ(read_gateway_err_log_tail(8192), std::string(8'192 - 7, 'b') + "end");

  // A character cut by the start becomes one replacement character.
  write_file(err_log,
             "x\xE4\xB8\xAD"
             "tail");  // "x中tail"
  // The text has eight bytes, so the last five are the final byte of the three-byte character and
  // "tail". That lone byte is not valid UTF-8 and is replaced.
  EXPECT_EQ(read_gateway_err_log_tail(5),
            "\xEF\xBF\xBD"
            "tail");
  // A limit above the file size returns the whole text, with the character intact.
  EXPECT_EQ(read_gateway_err_log_tail(100),
            "x\xE4\xB8\xAD"
            "tail");
}

}  // namespace
}  // namespace tolvane
