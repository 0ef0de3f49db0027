/*
 * Follows a command from its name and JSON arguments to its answer, and checks the command table
 * and the Runtime's serial executor as well. call() hands dispatch_command executors that only
 * queue jobs, then runs the queue and returns whether the name was accepted together with the
 * answer, if one came. FakeApp records exit codes, so a test can see whether a command took
 * effect.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "config/permissions.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "support/fake_app.hpp"

namespace tolvane {
namespace {

using nlohmann::json;

// Runs every job when asked, so a test can see what happened before.
struct DeferredExecutors {
  std::vector<Job> jobs;
  Executors executors() {
    // One function fills all three executor slots, so jobs are kept in the order they were
    // submitted whichever executor was chosen. It captures `this`, so the object must outlive the
    // executors.
    Executor keep = [this](Job job) { jobs.push_back(std::move(job)); };
    return {keep, keep, keep};
  }
  void run_all() {
    // The queue is moved out first because a job may submit another while the loop runs; such a
    // job waits for the next run_all.
    auto pending = std::move(jobs);
    for (auto& job : pending) job();
  }
};

struct Outcome {
  bool dispatched = false;
  // Empty means the callback was never called; a value holding an error means the command was
  // rejected.
  std::optional<Result<json>> answer;
};

Outcome call(std::string_view name, const char* args_json, testing::FakeApp& app) {
  DeferredExecutors ex;
  Outcome out;
  CallPayload payload;
  payload.json = json::parse(args_json);
  out.dispatched = dispatch_command(
      name, payload, [&](Result<json> r) { out.answer = std::move(r); }, app, ex.executors());
  // Must run before returning, since the callback writes into the local `out`.
  ex.run_all();
  return out;
}

TEST(CommandTable, HasEveryCommandWithItsModeAndInjections) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 83u);
  auto count = [&](auto pred) { return std::count_if(table.begin(), table.end(), pred); };
  // The four modes add up to the whole table: 51 + 22 + 5 + 5 = 83. The two injection counts are
  // separate and may overlap with them and each other.
  EXPECT_EQ(count([](auto& e) { return e.mode == RunMode::Main; }), 51);
  EXPECT_EQ(count([](auto& e) { return e.mode == RunMode::TaskPool; }), 22);
  EXPECT_EQ(count([](auto& e) { return e.mode == RunMode::TaskPoolStep; }), 5);
  EXPECT_EQ(count([](auto& e) { return e.mode == RunMode::Task; }), 5);
  EXPECT_EQ(count([](auto& e) { return e.takes_app; }), 36);
  EXPECT_EQ(count([](auto& e) { return e.takes_state; }), 3);
}

TEST(CommandTable, InvokeAllPermissionNamesExactlyTheTable) {
  std::set<std::string> table_names, permitted;
  for (const auto& e : command_table()) table_names.insert(std::string(e.name));
  for (const auto& name : config::invoke_all_commands()) permitted.insert(std::string(name));
  // A set drops repeats, so 83 names here and 83 entries in the table mean that no name occurs
  // twice.
  EXPECT_EQ(table_names.size(), 83u);
  EXPECT_EQ(table_names, permitted);
}

TEST(Dispatcher, DeclinesNamesThatAreNotExactlyACommand) {
  testing::FakeApp app;
  // Near misses of quit_app: other case, a trailing space, a cut name and a prefix. Matching must
  // be exact.
  for (const char* name : {"Quit_app", "quit_app ", "quit_ap", "QUIT_APP", "", "plugin:quit_app"}) {
    Outcome out = call(name, "{}", app);
    EXPECT_FALSE(out.dispatched) << name;
    // A declined name gets no answer either, not even an error.
    EXPECT_FALSE(out.answer.has_value()) << name;
  }
  EXPECT_TRUE(app.exit_codes.empty());
}

TEST(Dispatcher, RejectsAMissingArgumentBeforeTheBodyRuns) {
  testing::FakeApp app;
  Outcome out = call("shell_open_file_url", "{}", app);
  // The name was recognised, so dispatch succeeds; the missing key is reported through the answer.
  ASSERT_TRUE(out.dispatched);
  ASSERT_TRUE(out.answer && !out.answer->ok());
  EXPECT_EQ(out.answer->message(),
            "invalid args `fileUrl` for command `shell_open_file_url`: command "
            "shell_open_file_url missing required key fileUrl");
}

TEST(Dispatcher, ChecksArgumentsInTableOrder) {
  testing::FakeApp app;
  // Both arguments are wrong here: pluginId is missing and enabled is a string. The error names
  // pluginId, the one checked first.
  Outcome out = call("openclaw_plugins_set_enabled", R"({"enabled":"true"})", app);
  ASSERT_TRUE(out.answer && !out.answer->ok());
  EXPECT_NE(out.answer->message().find("`pluginId`"), std::string::npos) << out.answer->message();
}

TEST(Dispatcher, CommandsOfLaterBuildsRejectAfterTheirArguments) {
  testing::FakeApp app;
  // The arguments are complete this time, so the error comes from after the argument check.
  Outcome out = call("shell_open_file_url", R"({"fileUrl":"file:///tmp/x"})", app);
  ASSERT_TRUE(out.answer && !out.answer->ok());
  EXPECT_EQ(out.answer->message(), "Command shell_open_file_url is not available in this build");
  // An unexpected key does not cause an argument error.
  Outcome none = call("read_workspace_identity", R"({"anything":[1,2]})", app);
  ASSERT_TRUE(none.answer && !none.answer->ok());
  EXPECT_EQ(none.answer->message(),
            "Command read_workspace_identity is not available in this build");
}

TEST(Dispatcher, QuitAppAsksForExitCodeZeroAndAnswersNull) {
  testing::FakeApp app;
  // The "app" key in the JSON has no influence: the exit request still arrives at the injected
  // FakeApp.
  Outcome out = call("quit_app", R"({"app":"ignored"})", app);
  ASSERT_TRUE(out.answer && out.answer->ok());
  EXPECT_TRUE(out.answer->value().is_null());
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

TEST(Dispatcher, AsyncCommandReturnsBeforeItsArgumentRejection) {
  testing::FakeApp app;
  DeferredExecutors ex;
  std::optional<Result<json>> answer;
  CallPayload payload;  // no wsUrl
  bool dispatched = dispatch_command(
      "ensure_open_claw_gateway", payload, [&](Result<json> r) { answer = std::move(r); }, app,
      ex.executors());
  EXPECT_TRUE(dispatched);
  // Even the argument check is part of the queued job, so nothing is answered until the queue
  // runs.
  EXPECT_FALSE(answer.has_value());
  ex.run_all();
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_NE(answer->message().find("missing required key wsUrl"), std::string::npos);
}

TEST(Runtime, SerialWorkerKeepsCallOrder) {
  Runtime runtime;
  Executors ex = runtime.executors();
  std::vector<int> seen;
  std::promise<void> done;
  // The jobs append without a lock, which is sound only if the serial executor runs one at a time.
  for (int i = 0; i < 200; ++i) ex.serial([&seen, i] { seen.push_back(i); });
  // Submitted last, so once it has run, the 200 before it are finished and `seen` can be read
  // here.
  ex.serial([&] { done.set_value(); });
  done.get_future().wait();
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tolvane
