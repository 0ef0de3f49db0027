/*
 * Tests run_openclaw_hidden, which starts the openclaw tool without a shell, waits for it under a
 * time limit and hands back its two streams and exit code. A fake tool plays the part of openclaw:
 * a test first tells it what to print or how to end, then runs it, then reads from calls() the
 * arguments, environment, folder and process ids it saw. The tests also cover tools installed by
 * npm, which are run through node when one is found, and the check that refuses values that look
 * like options.
 */
#include "gateway/openclaw_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/openclaw_discovery.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeOpenclaw;
using testing::FakeOpenclawHome;
using testing::ScopedEnv;

class OpenclawRunner : public ::testing::Test {
 protected:
  FakeOpenclawHome home_{"/usr/bin:/bin"};
  // Built after home_, since the tool is placed inside that home's folder.
  FakeOpenclaw fake_{home_.root() / "tool"};
};

TEST_F(OpenclawRunner, HandsBackBothStreamsAndTheExitCodeUnchanged) {
  // The length of 19 is given because the text holds a NUL, which would otherwise end it after
  // "raw". Nothing may be decoded or have its line ends changed on the way back.
  const std::string out_bytes = std::string("line 1\r\n\xff\xfe raw\0tail", 19);
  fake_.on({"doctor"}).prints(out_bytes).prints_err("warn: x\n").exits(3);
  auto run = run_openclaw_hidden(fake_.executable().string(), {"doctor"});
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->stdout, out_bytes);
  EXPECT_EQ(run->stderr, "warn: x\n");
}

TEST_F(OpenclawRunner, ArgumentsArriveAsGivenWithNoShellInBetween) {
  // Each entry would be altered or split by some shell: operators, variables, a command in
  // brackets, quotes, a wildcard. The empty one at the end must arrive too, not vanish.
  const std::vector<std::string> args = {"plugins",  "install",    "a&b|c>d",    "50%",
                                         "%PATH%",   "$(id)",      "say \"hi\"", "C:\\work\\",
                                         " spaced ", "two\nlines", "*",          ""};
  // Blanks around the program path are removed, whereas those around an argument, as in " spaced
  // ", are kept.
  auto run = run_openclaw_hidden("  " + fake_.executable().string() + "\t", args);
  ASSERT_TRUE(run) << run.message();
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, args);
  EXPECT_EQ(calls[0].stdin_target, "/dev/null");
  // Its own process group, so no terminal signal of ours reaches it.
  EXPECT_EQ(calls[0].pgid, calls[0].pid);
  EXPECT_EQ(calls[0].cwd, fs::current_path().string());
}

TEST_F(OpenclawRunner, ChildGetsTheAugmentedPathAndExtraVariablesInOrder) {
  // What the child inherits is the point here, so the environment itself is changed.
  ScopedEnv inherited("TOLVANE_TEST_INHERITED", "kept");
  auto run = run_openclaw_hidden(
      fake_.executable().string(), {"skills", "list"},
      {{"CLAWHUB_TOKEN", "first"}, {"OTHER", "x"}, {"CLAWHUB_TOKEN", "second"}});
  ASSERT_TRUE(run) << run.message();
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& env = calls[0].env;
  EXPECT_EQ(env.at("PATH"), augmented_path());
  // Pairs are applied in the order given, so the later of two with the same name holds.
  EXPECT_EQ(env.at("CLAWHUB_TOKEN"), "second");
  EXPECT_EQ(env.at("OTHER"), "x");
  EXPECT_EQ(env.at("TOLVANE_TEST_INHERITED"), "kept");

  // A pair may replace PATH itself.
  ASSERT_TRUE(run_openclaw_hidden(fake_.executable().string(), {}, {{"PATH", "/usr/bin:/bin"}}));
  EXPECT_EQ(fake_.calls().at(1).env.at("PATH"), "/usr/bin:/bin");
}

TEST_F(OpenclawRunner, NpmShimRunsItsPackageScriptThroughNodeInTheScriptsFolder) {
  const fs::path prefix = home_.root() / "prefix";
  const fs::path node_dir = home_.root() / "nodebin";
  const fs::path shim = fake_.install_npm_layout(prefix, node_dir);
  // The folder with node has to be on PATH, because that is how the runner finds the node to start
  // the package script with.
  ScopedEnv path("PATH", node_dir.string() + ":/usr/bin:/bin");

  auto run = run_openclaw_hidden(shim.string(), {"plugins", "list"});
  ASSERT_TRUE(run) << run.message();
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"plugins", "list"}));
  // Run through node, the tool works in its package folder and not in the caller's current one.
  EXPECT_EQ(calls[0].cwd, (prefix / "lib/node_modules/openclaw").string());
}

TEST_F(OpenclawRunner, ShimWithoutNodeIsRunDirectly) {
  const fs::path shim = fake_.install_npm_layout(home_.root() / "prefix", home_.root() / "off");
  // Neither the PATH nor the system folders searched hold a node.
  const fs::path empty = home_.root() / "empty";
  fs::create_directories(empty);
  ScopedEnv path("PATH", empty.string());
  // The search for node also covers system folders, and a real one there would change the outcome,
  // so the list is replaced by the empty folder. The view points into the text of empty, which
  // therefore has to outlive it.
  const std::string_view system[] = {empty.native()};
  const BinFolders bins{system};
  ASSERT_EQ(find_node_exe(bins), std::nullopt);

  // The fake tool is a shell script and needs the usual tools on its own PATH.
  auto run = run_openclaw_hidden(shim.string(), {"--version"}, {{"PATH", "/usr/bin:/bin"}},
                                 kOpenclawRunTimeLimit, bins);
  ASSERT_TRUE(run) << run.message();
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"--version"}));
  // Started directly, the tool keeps the caller's folder, which shows that the node route was not
  // taken.
  EXPECT_EQ(calls[0].cwd, fs::current_path().string());
}

TEST_F(OpenclawRunner, LargeStderrBeforeStdoutDoesNotStall) {
  // 3 MiB is far more than a pipe holds. A runner that read stdout to its end before touching
  // stderr would wait forever, as the tool could not finish writing its errors.
  const std::string big(3 << 20, 'e');
  fake_.on_any().prints_err(big).prints("done");
  auto run = run_openclaw_hidden(fake_.executable().string(), {}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(run->stderr.size(), big.size());
  EXPECT_EQ(run->stdout, "done");
}

TEST_F(OpenclawRunner, TimeLimitEndsTheWholeProcessGroup) {
  // The tool leaves a child behind and then sleeps well past the limit, so ending the tool alone
  // would not be enough.
  fake_.on_any().leaves_child().sleeps(60);
  auto run =
      run_openclaw_hidden(fake_.executable().string(), {"doctor"}, {}, std::chrono::seconds(2));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.message(), "openclaw 运行超过 2 秒仍未结束，已终止");
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].child_pid.has_value());
  // Polled, since ended processes may linger for a moment.
  EXPECT_TRUE(testing::eventually([&] {
    return testing::live_processes_in_group(calls[0].pgid).empty();
  })) << "left in the group: "
      << testing::live_processes_in_group(calls[0].pgid).size();
}

TEST_F(OpenclawRunner, RunThatCannotStartFailsWithTheSystemText) {
  auto run = run_openclaw_hidden((home_.root() / "missing" / "openclaw").string(), {"doctor"});
  // A program that cannot be started is an error, not a run with some exit code.
  ASSERT_FALSE(run);
  EXPECT_EQ(run.message(), "No such file or directory");
}

TEST_F(OpenclawRunner, ArgumentWithNulIsRefusedBeforeAnythingRuns) {
  // Arguments reach a program as C strings, so "b\0c" would arrive as "b". The call is refused
  // instead, and the fake sees no run.
  auto run = run_openclaw_hidden(fake_.executable().string(), {"a", std::string("b\0c", 3)});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.message(), "参数含有 NUL 字符，无法传给 openclaw");
  EXPECT_TRUE(fake_.calls().empty());
}

TEST(OpenclawRunnerOptions, ValuesThatLookLikeOptionsAreRefused) {
  const struct {
    std::string value;
    bool refused;
  } cases[] = {
      {"-x", true}, {"--force", true},        {"  --registry=evil", true},
      {"-", true},  {"@scope/pkg", false},    {"a-b", false},
      {"", false},  {"\xE2\x80\x94x", false},
  };
  // Leading blanks are skipped before the check, so "  --registry=evil" is refused. A dash further
  // in is fine, and so is an empty value. The last value starts with an em dash, which is not the
  // ASCII hyphen.
  for (const auto& c : cases) {
    const Status st = refuse_option_like(c.value);
    EXPECT_EQ(!st.ok(), c.refused) << c.value;
    if (!st.ok()) {
      EXPECT_EQ(st.message(), "参数不能以“-”开头，以免被当作 openclaw 的选项");
    }
  }
}

}  // namespace
}  // namespace tolvane
