// The plugin install and its rate-limit retries, against the fake tool; waits are recorded, never
// slept.
#include "cli/plugin_install.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/command_table.hpp"
#include "cli_fixture.hpp"
#include "gateway/install_lock.hpp"
#include "gateway/openclaw_runner.hpp"
#include "ipc/runtime.hpp"
#include "support/fake_clock.hpp"

namespace tolvane {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Drives the install through scripted tool runs and compares three things: the JSON answer, the
// recorded waits and the arguments and environment each run received. Most tests call install(),
// which hands the fake clock to the code under test, so a retry costs no real time. The two
// RateLimit tests check the text matching and the wait calculation on their own. The last two
// tests use real threads, to show what an install in progress blocks and what it leaves free.
const std::string kTooMany =
    "ClawHub /api/v1/packages/p failed (429): {\"message\":\"Too Many Requests\"}";

class PluginInstall : public testing::CliCommandTest {
 protected:
  json install(const std::string& spec, const cli::RegistryAuth& auth = {}) {
    // The hook looks up on_wait when a sleep happens, so a test can change the world between two
    // runs. The check is needed because calling an empty std::function throws.
    clock.on_sleep = [this] {
      if (on_wait) on_wait();
    };
    return cli::install_plugin(spec, auth, clock);
  }
  testing::FakeOpenclawCase runs() { return fake_.on({"plugins", "install"}); }

  // The clock lives as long as the fixture, so pauses add up over every install in one test. The
  // cast drops fractions, and comparisons are in whole seconds.
  std::vector<seconds> waits() {
    std::vector<seconds> out;
    for (auto pause : clock.pauses()) out.push_back(std::chrono::duration_cast<seconds>(pause));
    return out;
  }

  testing::FakeClock clock;
  std::function<void()> on_wait;
};

TEST_F(PluginInstall, RateLimitedRunIsRepeatedAfterTheWait) {
  // Runs are numbered from 0. The odd letter case shows that the rate-limit match ignores case.
  runs().run(0).exits(1).prints_err("Error: TOO many Requests\n");
  runs().run(1).prints("Installed p\n");
  // Both values are cleaned before they reach the child: the token loses its outer blanks and the
  // URL both trailing slashes.
  const cli::RegistryAuth auth{" tok ", "http://127.0.0.1:9//"};
  EXPECT_EQ(install("  @scope/p  ", auth),
            json({{"ok", true}, {"stdout", "Installed p"}, {"stderr", ""}}));
  // With no retry-after text in the output, the wait comes from the run index: index 0 gives 12
  // seconds.
  EXPECT_EQ(waits(), std::vector<seconds>{seconds(12)});
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& call : seen) {
    // No --no-color: this verb alone runs bare.
    EXPECT_EQ(call.argv, (std::vector<std::string>{"plugins", "install", "@scope/p"}));
    EXPECT_EQ(call.env.at("OPENCLAW_CLAWHUB_TOKEN"), "tok");
    EXPECT_EQ(call.env.at("CLAWHUB_URL"), "http://127.0.0.1:9");
  }
}

TEST_F(PluginInstall, FourRateLimitedRunsWaitLongerEachTimeThenGiveTheHint) {
  runs().exits(1).prints_err(kTooMany + "\n");
  const json answer = install("p");
  // The fallback grows by 14 seconds per run: 12, 26, 40. Four runs have three gaps, so the last
  // failure is answered without a further wait.
  EXPECT_EQ(waits(), (std::vector<seconds>{seconds(12), seconds(26), seconds(40)}));
  EXPECT_EQ(calls().size(), 4u);
  // The hint is appended to `error` alone; `stderr` keeps the tool's text, less its final newline.
  EXPECT_EQ(answer, json({{"ok", false},
                          {"error", "openclaw plugins install 失败：" + kTooMany +
                                        std::string(cli::kRateLimitHint)},
                          {"stdout", ""},
                          {"stderr", kTooMany}}));
}

// Each row must finish in a single attempt. A nonzero exit still counts as success when the output
// has the lower-case "plugin already exists", while the capitalised form stays a failure. When
// both streams have text, the detail puts stderr first, as in "boom\nHTTP 429".
TEST_F(PluginInstall, FinalFailuresAndTheAlreadyInstalledSuccess) {
  const struct {
    const char* what;
    std::string out;
    std::string err;
    int code;
    json answer;
  } cases[] = {
      {"already there",
       "",
       "plugin already exists: /h/.openclaw/extensions/p (delete it first)",
       1,
       {{"ok", true},
        {"alreadyInstalled", true},
        {"stdout", ""},
        {"stderr", "plugin already exists: /h/.openclaw/extensions/p (delete it first)"}}},
      {"letter case differs",
       "Plugin already exists",
       "",
       1,
       {{"ok", false},
        {"error", "openclaw plugins install 失败：Plugin already exists"},
        {"stdout", "Plugin already exists"},
        {"stderr", ""}}},
      {"no output: the code in the detail",
       "",
       "",
       3,
       {{"ok", false},
        {"error", "openclaw plugins install 失败：退出码 3"},
        {"stdout", ""},
        {"stderr", ""}}},
      {"429 without rate limit is no rate limit",
       "HTTP 429",
       "boom",
       1,
       {{"ok", false},
        {"error", "openclaw plugins install 失败：boom\nHTTP 429"},
        {"stdout", "HTTP 429"},
        {"stderr", "boom"}}},
      {"success even when it mentions a limit",
       "rate limit exceeded earlier",
       "",
       0,
       {{"ok", true}, {"stdout", "rate limit exceeded earlier"}, {"stderr", ""}}},
  };
  for (const auto& c : cases) {
    runs().prints(c.out).prints_err(c.err).exits(c.code);
    // Earlier rows share the same clock, so the count is taken before the call and must be
    // unchanged after it.
    const size_t before = waits().size();
    EXPECT_EQ(install("p"), c.answer) << c.what;
    EXPECT_EQ(waits().size(), before) << c.what;
  }
}

TEST_F(PluginInstall, RateLimitedAndAlreadyThereIsRepeatedUntilTheLastRun) {
  // This output matches both patterns. The rate limit is tested first, so the run is repeated
  // instead of being answered as already installed.
  runs().run(0).exits(1).prints("rate limit exceeded; plugin already exists");
  runs().run(1).exits(1).prints_err("plugin already exists: p");
  EXPECT_EQ(install("p"), json({{"ok", true},
                                {"alreadyInstalled", true},
                                {"stdout", ""},
                                {"stderr", "plugin already exists: p"}}));
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(PluginInstall, ARunThatCannotStartEndsTheInstallAtOnce) {
  runs().exits(1).prints_err("Too Many Requests");
  // The executable breaks during the first wait: run 0 starts and is rate limited, and run 1
  // cannot start.
  on_wait = [this] { break_executable(); };
  const json answer = install("p");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(
      answer["error"].get<std::string>().starts_with("执行 openclaw plugins install 失败："))
      << answer;
  // Just `ok` and `error`: a run that never started has no output to report.
  EXPECT_EQ(answer.size(), 2u);
  // The one wait is the one after run 0; the start failure is not retried.
  EXPECT_EQ(waits().size(), 1u);
}

TEST_F(PluginInstall, RefusalsBeforeAnyRun) {
  // /proc/version is a regular file, so no directory can exist below it. The refusals must
  // therefore come without using the data directory.
  testing::ScopedAppPaths data(&platform::AppPaths::data_dir,
                               std::filesystem::path("/proc/version/nowhere"));
  EXPECT_EQ(install(" \t "), json({{"ok", false}, {"error", "package_spec 为空"}}));
  // `plugins install --help` exits 0: it would read as a success.
  EXPECT_EQ(install("--help"), json({{"ok", false}, {"error", refuse_option_like("-").message()}}));
  EXPECT_TRUE(calls().empty());
}

// The number alone is not enough: "(429)" counts with its brackets and together with the
// registry's name in any letter case, so "429 clawhub" is rejected.
TEST(RateLimit, WhatReadsAsARateLimit) {
  const struct {
    const char* text;
    bool limited;
  } cases[] = {
      {"Rate Limit Exceeded", true},
      {"too many requests", true},
      {"HTTP 429: rate limit hit", true},
      {"failed (429) from CLAWHUB", true},
      {"failed (429) from the registry", false},
      {"error 429", false},
      {"429 clawhub", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::looks_rate_limited(c.text), c.limited) << c.text;
}

// Values from 1 to 300 are accepted; 0, 301 and a number too large to hold fall back to the wait
// for the run index. A colon form without a number gives way to a later form without a colon (9),
// but not to a second colon form, which ends in the fallback of 12.
TEST(RateLimit, RetryAfterValuesAndTheFallBack) {
  const struct {
    const char* text;
    int run_index;
    int wait;
  } cases[] = {
      {"Retry-After: 5", 0, 5},
      {"retry-after:\t 17\n", 2, 17},
      {"Retry-After: 0", 0, 12},
      {"Retry-After: 301", 1, 26},
      {"Retry-After: 300", 1, 300},
      {"retry-after: 99999999999999999999999", 0, 12},
      {"retry-after:7 and retry-after 9", 0, 7},
      {"retry-after: soon, retry-after 9", 0, 9},
      {"retry-after: soon, then retry-after: 4", 0, 12},
      {"no hint at all", 2, 40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::retry_wait(c.text, c.run_index), seconds(c.wait)) << c.text;
  }
}

TEST_F(PluginInstall, OtherCommandsAnswerWhileAnInstallRuns) {
  const auto release = home_.root() / "release";
  // The fake tool stays alive until the release file exists, which keeps the install in progress
  // for as long as the test needs.
  runs().waits_for(release).prints("installed");
  Runtime runtime;
  const Executors ex = runtime.executors();
  std::promise<Result<json>> installed;
  auto install_answer = installed.get_future();
  CallPayload install_args;
  install_args.json = {{"packageSpec", "p"}};
  ASSERT_TRUE(dispatch_command(
      command_table(), "openclaw_plugins_install", install_args,
      [&](Result<json> r) { installed.set_value(std::move(r)); }, app_, ex));
  // Without waiting for the tool to start, the second command could finish before the install had
  // begun, and the test would prove nothing.
  ASSERT_TRUE(testing::eventually([&] { return calls().size() == 1; }));

  std::promise<Result<json>> got;
  auto kv_answer = got.get_future();
  CallPayload kv_args;
  kv_args.json = {{"key", "tolvane_model_config_deferred"}};
  ASSERT_TRUE(dispatch_command(
      command_table(), "tolvane_kv_get", kv_args,
      [&](Result<json> r) { got.set_value(std::move(r)); }, app_, ex));
  // This blocks until the second command answers. The release file is not yet written, so a
  // command queued behind the install would hang here.
  EXPECT_TRUE(kv_answer.get());
  // A zero wait only polls: timeout means the install is still running after the other answer
  // arrived.
  EXPECT_EQ(install_answer.wait_for(seconds(0)), std::future_status::timeout);

  testing::write_file(release, "");
  const auto answer = install_answer.get();
  ASSERT_TRUE(answer) << answer.message();
  EXPECT_EQ((*answer)["ok"], true);
}

// The Feishu/Lark plugin install holds the same lock: the manager's install starts no tool until
// it is let go.
TEST_F(PluginInstall, WaitsForAnInstallHoldingTheSharedLock) {
  runs().prints("installed");
  std::unique_lock other_install(install_mutex());
  // The async policy forces a separate thread; a deferred task would not run until get().
  auto answer = std::async(std::launch::async, [this] { return install("p"); });
  // Up to the unlock the checks are EXPECTs on purpose: an early return would destroy the future
  // first, and its destructor would wait for an install still blocked on the lock held here.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(calls().empty());
  other_install.unlock();
  EXPECT_EQ(answer.get()["ok"], true);
  EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
}  // namespace tolvane
