// The tool's verbs that may rewrite openclaw.json hold the gateway files for their run, so that
// the app's own writes are neither lost to the tool's write-back nor left waiting on the Serial
// worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cli_fixture.hpp"
#include "gateway/gateway_files_lock.hpp"

namespace tolvane {
namespace {

using nlohmann::json;

// Runs `body` on a thread of its own; construction returns once that thread has finished or
// sleeps (state S), which in these tests means it waits for the gateway files.
class StoppedOrDone {
 public:
  // The thread starts inside the initializer list and stores its id before it runs the body. An id
  // of 0 therefore means "not started yet", and the wait goes on until the body has ended or
  // blocks.
  template <class F>
  explicit StoppedOrDone(F body)
      : thread_([this, body] {
          tid_ = ::gettid();
          body();
          done_ = true;
        }) {
    EXPECT_TRUE(testing::eventually([&] { return done_ || sleeping(); }));
  }
  // Destroying a joinable std::thread ends the process, so the join happens here too. Whatever the
  // body waits for must be released before this point.
  ~StoppedOrDone() { join(); }
  bool done() const { return done_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  // In /proc the state letter follows the thread name, which stands in parentheses and may itself
  // hold a ")". Searching from the right copes with that: in "42 (a) b) S 1" the last ")" is at
  // index 7 and the state at index 9.
  bool sleeping() const {
    if (tid_ == 0) return false;
    const std::string stat =
        testing::read_file("/proc/self/task/" + std::to_string(tid_.load()) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
  }

  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  // Declared last because members are built in order: the running thread uses both atomics, which
  // must exist before it starts.
  std::thread thread_;
};

class ConfigHold : public testing::CliCommandTest {
 protected:
  std::filesystem::path config_path() const { return home_.openclaw_dir() / "openclaw.json"; }
  std::filesystem::path go_file(int n) const { return home_.root() / ("go-" + std::to_string(n)); }
};

// The fake tool is stopped between reading the config and writing it back, the moment at which a
// write by the app would be overwritten. The app's write must be refused there and succeed
// unchanged once the tool has ended.
TEST_F(ConfigHold, AnEnvWriteDuringAPluginVerbIsRefusedAsBusyAndNotLost) {
  testing::write_file(config_path(), R"({"plugins":{}})");
  fake_.on({"plugins", "enable"}).rewrites(config_path()).waits_for(go_file(0));
  json verb_answer;
  std::thread verb([&] {
    verb_answer =
        call("openclaw_plugins_set_enabled", {{"pluginId", "active-memory"}, {"enabled", true}});
  });
  // Waits until the first run has read the config; before that, the write below would not meet the
  // window under test.
  ASSERT_TRUE(testing::eventually([&] { return fake_.has_loaded(0); }));

  const json env_write = {{"payload", {{"patch", {{"MY_KEY", "kept"}}}}}};
  EXPECT_EQ(call("write_open_claw_env", env_write),
            json({{"ok", false},
                  {"error", "openclaw plugins enable 正在修改 openclaw.json，请等它结束后再试"}}));
  // Reads go on meanwhile: the tool replaces the file whole.
  EXPECT_EQ(call("read_open_claw_model_config", json::object())["ok"], true);

  // Creating the go file lets the fake tool write back and exit.
  testing::write_file(go_file(0), "");
  // The join also makes verb_answer, which the other thread assigns, readable here.
  verb.join();
  EXPECT_EQ(verb_answer["ok"], true) << verb_answer;
  EXPECT_EQ(call("write_open_claw_env", env_write)["ok"], true);
  const json config = json::parse(testing::read_file(config_path()));
  // The tool's mark and the app's key are both present, so neither write replaced the other.
  EXPECT_EQ(config["fakeTool"], true);
  EXPECT_EQ(config["env"]["vars"]["MY_KEY"], "kept");
}

// Uses the blocking lock, where the test above uses a writer that is refused at once.
TEST_F(ConfigHold, AWriterThatMayWaitRunsAfterTheVerb) {
  testing::write_file(config_path(), R"({"plugins":{}})");
  fake_.on({"plugins", "disable"}).rewrites(config_path()).waits_for(go_file(0));
  std::thread verb([&] {
    call("openclaw_plugins_set_enabled", {{"pluginId", "x"}, {"enabled", false}});
  });
  ASSERT_TRUE(testing::eventually([&] { return fake_.has_loaded(0); }));

  StoppedOrDone writer([] { auto lock = lock_gateway_files(); });
  // The constructor returned because the thread sleeps, not because it finished: the tool still
  // holds the files.
  EXPECT_FALSE(writer.done());
  testing::write_file(go_file(0), "");
  verb.join();
  writer.join();
  EXPECT_TRUE(writer.done());
}

// Stops a run of each listed verb and tries the non-waiting write lock meanwhile. Doctor is listed
// twice, since only its repair form takes the hold.
TEST_F(ConfigHold, EveryVerbThatMayRewriteTheConfigHoldsIt) {
  const std::string tool = fake_.executable().string();
  const struct {
    const char* command;
    json args;
    std::vector<std::string> words;
    const char* holder;  // the run named in the busy text; nullptr for verbs that only read
  } cases[] = {
      {"openclaw_plugins_set_enabled",
       {{"pluginId", "x"}, {"enabled", true}},
       {"plugins", "enable"},
       "openclaw plugins enable"},
      {"openclaw_plugins_update",
       {{"pluginId", "x"}},
       {"plugins", "update"},
       "openclaw plugins update"},
      {"openclaw_plugins_uninstall",
       {{"pluginId", "x"}},
       {"plugins", "uninstall"},
       "openclaw plugins uninstall"},
      {"openclaw_plugins_install",
       {{"packageSpec", "x"}},
       {"plugins", "install"},
       "openclaw plugins install"},
      {"openclaw_skills_install",
       {{"skillSlug", "x"}},
       {"skills", "install"},
       "openclaw skills install"},
      {"openclaw_skills_update",
       {{"skillName", "x"}},
       {"skills", "update"},
       "openclaw skills update"},
      {"run_openclaw_doctor",
       {{"repair", true}, {"executable", tool}},
       {"doctor"},
       "openclaw doctor --repair"},
      {"run_openclaw_onboard", {{"authChoice", "google"}}, {"onboard"}, "openclaw onboard"},
      {"run_openclaw_doctor", {{"executable", tool}}, {"doctor"}, nullptr},
      {"openclaw_plugins_list", json::object(), {"plugins", "list"}, nullptr},
      {"openclaw_skills_list", json::object(), {"skills", "list"}, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Drops the script of the round before. Otherwise the plain doctor run in round 8 could match
    // the one from round 6, whose go file already exists, and would not stop.
    std::filesystem::remove_all(fake_.scenario_dir() / "cases");
    fake_.on(c.words).waits_for(go_file(n)).prints("{}");
    std::thread verb([&] { call(c.command, c.args); });
    // The call log grows over the whole loop, so round n is under way once n + 1 calls are
    // recorded.
    EXPECT_TRUE(testing::eventually([&] { return calls().size() == static_cast<size_t>(n + 1); }))
        << c.command;
    auto write = lock_gateway_files_unless_tool_runs();
    if (c.holder == nullptr) {
      EXPECT_TRUE(write.ok()) << c.command << " " << c.args << ": " << write.message();
    } else if (write.ok()) {
      ADD_FAILURE() << c.command << " " << c.args << " does not hold the files";
    } else {
      EXPECT_EQ(write.message(), gateway_files_busy_text(c.holder));
    }
    // Released before the verb goes on, because the join below would hang if the verb needed the
    // files while this thread held them.
    if (write) write->release();
    testing::write_file(go_file(n), "");
    verb.join();
    ++n;
  }
}

// A tool run admits readers and refuses writers that will not wait. The inner scope drops both
// holds, after which a writer gets in and keeps a reader waiting until it releases.
TEST(GatewayFilesLock, ReadersShareWithAToolRunButNotWithAWriter) {
  {
    auto tool = hold_gateway_files_for_tool("openclaw x");
    auto reader = read_lock_gateway_files();
    EXPECT_EQ(reader.kind(), GatewayFilesLock::Kind::Read);
    auto refused = lock_gateway_files_unless_tool_runs();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "openclaw x 正在修改 openclaw.json，请等它结束后再试");
  }
  auto writer = lock_gateway_files_unless_tool_runs();
  ASSERT_TRUE(writer.ok());
  StoppedOrDone reader([] { auto lock = read_lock_gateway_files(); });
  EXPECT_FALSE(reader.done());
  writer->release();
  reader.join();
  EXPECT_TRUE(reader.done());
}

}  // namespace
}  // namespace tolvane
