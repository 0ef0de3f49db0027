/*
 * Tests the path of a call from its name and arguments, through the command table, to a job on one
 * of three executors and back as a single Result. Most tests use DeferredExecutors, which holds
 * the jobs until run_all, so that what dispatching does at once can be told apart from what the
 * job does later. The call helpers wrap that sequence for tests that need only the final answer.
 * The Runtime tests use real worker threads instead and check that the workers don't block each
 * other and that the serial and async ones keep order.
 */
#include "ipc/dispatcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "app/command_table.hpp"
#include "common/json_depth.hpp"
#include "config/permissions.hpp"
#include "ipc/runtime.hpp"
#include "support/fake_app.hpp"

namespace tolvane {
namespace {

using nlohmann::json;

// Runs every job when asked, so a test can see what happened before; records
// which executor each job was handed to.
struct DeferredExecutors {
  std::vector<Job> jobs;
  std::vector<std::string> used;
  Executor recording(std::string which) {
    // The lambda keeps a pointer to this object, so the DeferredExecutors must stay alive and in
    // place as long as its executors are in use.
    return [this, which](Job job) {
      used.push_back(which);
      jobs.push_back(std::move(job));
    };
  }
  Executors executors() { return {recording("serial"), recording("blocking"), recording("async")}; }
  void run_all() {
    // The jobs are moved out first because a job may queue another one, and growing the vector
    // during the loop would invalidate its iterators.
    auto pending = std::move(jobs);
    for (auto& job : pending) job();
  }
};

struct Outcome {
  bool dispatched = false;
  std::optional<Result<json>> answer;
};

// Dispatches and then runs the queued job before returning, since the answer callback writes to
// the local out. For a declined name nothing is queued, so dispatched stays false and answer stays
// empty.
Outcome call(std::span<const CommandEntry> table, std::string_view name, const char* args_json,
             testing::FakeApp& app) {
  DeferredExecutors ex;
  Outcome out;
  CallPayload payload;
  payload.json = json::parse(args_json);
  out.dispatched = dispatch_command(
      table, name, payload, [&](Result<json> r) { out.answer = std::move(r); }, app,
      ex.executors());
  ex.run_all();
  return out;
}

Outcome call(std::string_view name, const char* args_json, testing::FakeApp& app) {
  return call(command_table(), name, args_json, app);
}

TEST(CommandTable, InvokeAllPermissionNamesExactlyTheTable) {
  std::set<std::string> table_names, permitted;
  for (const auto& e : command_table()) table_names.insert(std::string(e.name));
  for (const auto& name : config::invoke_all_commands()) permitted.insert(std::string(name));
  // The set drops duplicates, so a name listed twice makes it smaller than the table. Comparing
  // the two sets alone would not show that.
  EXPECT_EQ(table_names.size(), command_table().size()) << "a name is in the table twice";
  EXPECT_EQ(table_names, permitted);
}

TEST(Dispatcher, DeclinesNamesThatAreNotExactlyACommand) {
  testing::FakeApp app;
  for (const char* name : {"Quit_app", "quit_app ", "quit_ap", "QUIT_APP", "", "plugin:quit_app"}) {
    Outcome out = call(name, "{}", app);
    // A declined name gives false and no answer at all, not an error answer; the caller has to
    // handle that case itself.
    EXPECT_FALSE(out.dispatched) << name;
    EXPECT_FALSE(out.answer.has_value()) << name;
  }
  EXPECT_TRUE(app.exit_codes.empty());
}

TEST(Dispatcher, RejectsAMissingArgumentBeforeTheBodyRuns) {
  testing::FakeApp app;
  Outcome out = call("shell_open_file_url", "{}", app);
  ASSERT_TRUE(out.dispatched);
  ASSERT_TRUE(out.answer && !out.answer->ok());
  EXPECT_EQ(out.answer->message(),
            "invalid args `fileUrl` for command `shell_open_file_url`: command "
            "shell_open_file_url missing required key fileUrl");
}

TEST(Dispatcher, ChecksArgumentsInTableOrder) {
  testing::FakeApp app;
  // Both arguments are bad here: pluginId is absent and enabled is text instead of a boolean. The
  // answer has to name pluginId, the one checked first.
  Outcome out = call("openclaw_plugins_set_enabled", R"({"enabled":"true"})", app);
  ASSERT_TRUE(out.answer && !out.answer->ok());
  EXPECT_NE(out.answer->message().find("`pluginId`"), std::string::npos) << out.answer->message();
}

// A row whose body comes later still checks its arguments first, so the page learns of a bad
// call before it learns the command is missing.
TEST(Dispatcher, CommandsOfLaterBuildsRejectAfterTheirArguments) {
  testing::FakeApp app;
  const CommandEntry later[] = {{.name = "later_command",
                                 .args = {{"channel", ArgKind::Text}},
                                 .mode = RunMode::Serial,
                                 .body = not_available}};
  Outcome out = call(later, "later_command", R"({"channel":"feishu"})", app);
  ASSERT_TRUE(out.answer && !out.answer->ok());
  EXPECT_EQ(out.answer->message(), "Command later_command is not available in this build");
  Outcome bad = call(later, "later_command", R"({"channel":5})", app);
  ASSERT_TRUE(bad.answer && !bad.answer->ok());
  EXPECT_NE(bad.answer->message().find("`channel`"), std::string::npos) << bad.answer->message();
  // An undeclared argument is no reason to reject: the call gets past the checks and reaches the
  // body's own answer.
  Outcome extra = call(later, "later_command", R"({"channel":"x","anything":[1,2]})", app);
  ASSERT_TRUE(extra.answer && !extra.answer->ok());
  EXPECT_EQ(extra.answer->message(), "Command later_command is not available in this build");
}

TEST(Dispatcher, QuitAppAsksForExitCodeZeroAndAnswersNull) {
  testing::FakeApp app;
  Outcome out = call("quit_app", R"({"app":"ignored"})", app);
  ASSERT_TRUE(out.answer && out.answer->ok());
  EXPECT_TRUE(out.answer->value().is_null());
  // Comparing with a one-element vector also proves that the exit was requested once, not twice.
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

TEST(Dispatcher, AsyncCommandReturnsBeforeItsArgumentRejection) {
  testing::FakeApp app;
  DeferredExecutors ex;
  std::optional<Result<json>> answer;
  CallPayload payload;  // no wsUrl
  bool dispatched = dispatch_command(
      command_table(), "ensure_open_claw_gateway", payload,
      [&](Result<json> r) { answer = std::move(r); }, app, ex.executors());
  EXPECT_TRUE(dispatched);
  // The argument is already absent at this point, yet no answer has come: the check belongs to the
  // job, and dispatching reports only that the name was found.
  EXPECT_FALSE(answer.has_value());
  ex.run_all();
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_NE(answer->message().find("missing required key wsUrl"), std::string::npos);
}

TEST(Dispatcher, EachRunModeGoesToItsOwnExecutor) {
  struct Case {
    const char* name;
    const char* args;
    const char* executor;
  };
  // The jobs are recorded but not run, so the arguments matter little here; used must hold exactly
  // one entry, the executor that the command's mode selects.
  for (const Case& c :
       {Case{"tolvane_kv_get", R"({"key":"x"})", "serial"},
        Case{"ensure_open_claw_gateway", R"({"wsUrl":"ws://10.0.0.1"})", "blocking"},
        Case{"gateway_tunnel_send", R"({"text":"x"})", "async"}}) {
    testing::FakeApp app;
    DeferredExecutors ex;
    CallPayload payload;
    payload.json = json::parse(c.args);
    ASSERT_TRUE(dispatch_command(
        command_table(), c.name, payload, [](Result<json>) {}, app, ex.executors()));
    EXPECT_EQ(ex.used, std::vector<std::string>{c.executor}) << c.name;
  }
}

// The page's body as it came: nothing of it is looked at until the job runs on the command's
// executor, and then it is read like any call's.
TEST(Dispatcher, ARawBodyIsParsedByTheJobNotByTheCaller) {
  struct Case {
    std::string body;
    std::string rejection;
  };
  // One level for the object and 129 for the arrays make 130, above the limit of 128.
  const std::string deep = R"({"text":)" + std::string(kMaxJsonDepth + 1, '[') +
                           std::string(kMaxJsonDepth + 1, ']') + "}";
  // The three bodies end at different stages: the first gets as far as the command body, the
  // second stops at the depth check, and the third, cut off and so not valid JSON, counts as bytes
  // and fails the argument check.
  for (const Case& c : {
           // No tunnel is open here: the send itself refuses, so the body was read and ran.
           Case{R"({"text":"a"})", "网关隧道未连接"},
           Case{deep, fmt::format("IPC call body nests deeper than {} levels", kMaxJsonDepth)},
           Case{"{\"text\":",
                "invalid args `text` for command `gateway_tunnel_send`: command "
                "gateway_tunnel_send expected a value for key text but the IPC "
                "call used a bytes payload"},
       }) {
    testing::FakeApp app;
    DeferredExecutors ex;
    std::optional<Result<json>> answer;
    ASSERT_TRUE(dispatch_call(
        command_table(), "gateway_tunnel_send", c.body,
        [&](Result<json> r) { answer = std::move(r); }, app, ex.executors()));
    EXPECT_FALSE(answer.has_value()) << c.body.substr(0, 20);
    // The executor is chosen from the command name alone, which is why even an unreadable body is
    // queued like the others.
    EXPECT_EQ(ex.used, std::vector<std::string>{"async"});
    ex.run_all();
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->message(), c.rejection);
  }
  testing::FakeApp app;
  DeferredExecutors ex;
  // An unknown name is turned down on the calling thread, and no job is queued for it.
  EXPECT_FALSE(dispatch_call(
      command_table(), "no_such_command", "{}", [](Result<json>) {}, app, ex.executors()));
  EXPECT_TRUE(ex.jobs.empty());
}

Result<json> reads_a_misspelt_argument(const CallArgs& args, CommandContext&) {
  auto url = args.text("wsurl");
  // Handing the error back as the result is what turns the bad read into an ordinary error answer
  // for the page.
  if (!url) return url.error();
  return json(*url);
}

TEST(Dispatcher, ABodyReadingAnUndeclaredArgumentGetsAnErrorAnswer) {
  const std::vector<CommandEntry> table = {{.name = "drifted",
                                            .args = {{"wsUrl", ArgKind::Text}},
                                            .mode = RunMode::Serial,
                                            .body = reads_a_misspelt_argument}};
  testing::FakeApp app;
  DeferredExecutors ex;
  std::optional<Result<json>> answer;
  CallPayload payload;
  // The payload holds both spellings, so a lookup in the payload alone would succeed. The error
  // shows that the row's declaration decides what a body may read.
  payload.json = {{"wsUrl", "ws://127.0.0.1:1"}, {"wsurl", "ws://127.0.0.1:2"}};
  ASSERT_TRUE(dispatch_command(
      table, "drifted", payload, [&](Result<json> r) { answer = std::move(r); }, app,
      ex.executors()));
  ex.run_all();
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->message(),
            "command `drifted` reads argument `wsurl`, which it does not declare");
}

// Command bodies receive only their arguments and the context, so the gate lives at namespace
// scope. It must be set before an "install" job is dispatched; being shared, one set_value
// releases all the waiting bodies.
std::shared_future<void> g_gate;

Result<json> waits_at_the_gate(const CallArgs&, CommandContext&) {
  g_gate.wait();
  return json("waited");
}

Result<json> answers_at_once(const CallArgs&, CommandContext&) {
  return json("now");
}

// A fake install that holds every blocking thread and more must not hold back
// the commands that run elsewhere.
TEST(Runtime, BlockingBodiesNeverHoldBackSerialOrAsyncOnes) {
  const std::vector<CommandEntry> table = {
      {.name = "install", .mode = RunMode::Blocking, .body = waits_at_the_gate},
      {.name = "send", .mode = RunMode::Async, .body = answers_at_once},
      {.name = "get", .mode = RunMode::Serial, .body = answers_at_once}};
  std::promise<void> open_gate;
  g_gate = open_gate.get_future().share();
  testing::FakeApp app;
  Runtime runtime;
  Executors ex = runtime.executors();
  // Sized once and never grown, because the callbacks below keep references to its elements.
  std::vector<std::promise<Result<json>>> waiting(12);
  for (auto& p : waiting) {
    dispatch_command(
        table, "install", {}, [&p](Result<json> r) { p.set_value(std::move(r)); }, app, ex);
  }
  for (const char* name : {"send", "get"}) {
    std::promise<Result<json>> answered;
    auto future = answered.get_future();
    dispatch_command(
        table, name, {}, [&](Result<json> r) { answered.set_value(std::move(r)); }, app, ex);
    // The gate is still closed here. The time limit turns a held-up worker into a failure instead
    // of an endless wait.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    EXPECT_EQ(*future.get(), json("now"));
  }
  // Opened only after "send" and "get" have answered; the loop then confirms that each of the 12
  // held calls finished as well.
  open_gate.set_value();
  for (auto& p : waiting) EXPECT_EQ(*p.get_future().get(), json("waited"));
}

TEST(Runtime, SerialAndAsyncWorkersKeepCallOrder) {
  Runtime runtime;
  Executors ex = runtime.executors();
  for (Executor Executors::*worker : {&Executors::serial, &Executors::async}) {
    std::vector<int> seen;
    std::promise<void> done;
    // The vector has no lock: the test relies on each of these workers running one job at a time.
    // The counter is captured by value because it changes before the job runs.
    for (int i = 0; i < 200; ++i) (ex.*worker)([&seen, i] { seen.push_back(i); });
    (ex.*worker)([&] { done.set_value(); });
    // The job that sets done was queued last, so in call order all 200 numbers are in by now, and
    // the wait makes them visible to this thread.
    done.get_future().wait();
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[i] = i;
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
}  // namespace tolvane
