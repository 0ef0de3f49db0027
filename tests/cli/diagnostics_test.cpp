// `run_openclaw_doctor` and `run_openclaw_onboard` through their commands, against the fake tool.
#include <gtest/gtest.h>

#include "cli_fixture.hpp"

namespace tolvane {
namespace {

using nlohmann::json;
using Argv = std::vector<std::string>;

// Scripts the fake tool's output and exit code, runs the two commands, and compares the answers,
// the recorded arguments and the events sent to the app. A run that ends with a failing code still
// gives an answer with ok false, while a tool that cannot start rejects the call. The commands
// find the tool differently: doctor uses its argument or PATH, which is why this fixture puts the
// fake on PATH, and onboard follows the stored settings.
class Doctor : public testing::CliCommandTest {
 protected:
  // The doctor only finds the tool by search or by its argument.
  testing::ScopedEnv path_{"PATH", fake_.bin_dir().string() + ":/usr/bin:/bin"};
};

TEST_F(Doctor, ArgumentsAndUntrimmedTexts) {
  fake_.on({"doctor"}).prints("\n  report ┌─┐\n\n").prints_err("\twarn\n").exits(1);
  EXPECT_EQ(call("run_openclaw_doctor", json::object()), json({{"ok", false},
                                                               {"exitCode", 1},
                                                               {"stdout", "\n  report ┌─┐\n\n"},
                                                               {"stderr", "\twarn\n"}}));
  // Scripting the same words again replaces the earlier answer for the next run.
  fake_.on({"doctor"}).prints("ok").prints_err("").exits(0);
  // A blank executable counts as none given, so the search on PATH finds the fake.
  EXPECT_EQ(call("run_openclaw_doctor", {{"repair", true}, {"executable", "   "}}),
            json({{"ok", true}, {"exitCode", 0}, {"stdout", "ok"}, {"stderr", ""}}));
  // A null repair is the same as leaving it out: the third run has no --repair flag.
  call("run_openclaw_doctor", {{"repair", nullptr}});
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].argv, (Argv{"doctor", "--non-interactive"}));
  EXPECT_EQ(seen[1].argv, (Argv{"doctor", "--non-interactive", "--repair"}));
  EXPECT_EQ(seen[2].argv, (Argv{"doctor", "--non-interactive"}));
}

TEST_F(Doctor, OnlyTheArgumentNamesAConfiguredTool) {
  // This second tool is not on PATH, so its output proves that the argument was used, with the
  // spaces around it trimmed.
  testing::FakeOpenclaw other(home_.root() / "other");
  other.on({"doctor"}).prints("other");
  EXPECT_EQ(call("run_openclaw_doctor",
                 {{"executable", " " + other.executable().string() + " "}})["stdout"],
            "other");

  // The stored settings name the fake, but without it on PATH nothing is found.
  testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  // A real tool in a system folder would be found by the search and spoil the expected error.
  if (std::filesystem::exists("/usr/bin/openclaw"))
    GTEST_SKIP() << "openclaw is installed system-wide";
  auto answer = testing::call_command("run_openclaw_doctor", json::object(), app_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.message(), "找不到 openclaw 可执行文件，请先完成安装向导。");
  answer =
      testing::call_command("run_openclaw_doctor", {{"executable", "/no/such/openclaw"}}, app_);
  EXPECT_EQ(answer.message(), "找不到 openclaw 可执行文件，请先完成安装向导。");
}

// The file is still there and executable, so the search succeeds and only the start fails.
TEST_F(Doctor, AToolThatCannotStartRejectsTheCall) {
  break_executable();
  auto answer = testing::call_command("run_openclaw_doctor", json::object(), app_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.message().starts_with("启动 openclaw doctor 失败：")) << answer.message();
}

class Onboard : public testing::CliCommandTest {
 protected:
  // Copies the events under the app's mutex and checks on the way that they carry the onboard
  // name.
  std::vector<json> onboard_events() {
    std::lock_guard lock(app_.mu);
    std::vector<json> out;
    for (const auto& [name, payload] : app_.events) {
      EXPECT_EQ(name, "tolvane-onboard-log");
      out.push_back(payload);
    }
    return out;
  }
};

TEST_F(Onboard, RelaysEveryNonBlankLineAfterTheRunInStreamOrder) {
  fake_.on({"onboard"}).prints("first\r\n\n  \nsecond  ").prints_err("oops\n").exits(13);
  // The choice is trimmed and lowercased before use. The log joins the two streams with a line
  // feed after trimming their ends, so "second  " loses its spaces there, while the event for that
  // line keeps them and drops only line endings.
  EXPECT_EQ(call("run_openclaw_onboard", {{"authChoice", "  OpenAI-Codex "}}),
            json({{"ok", false}, {"exitCode", 13}, {"log", "first\r\n\n  \nsecond\noops"}}));
  EXPECT_EQ(calls().at(0).argv, (Argv{"onboard", "--auth-choice", "openai-codex"}));
  EXPECT_EQ(onboard_events(),
            (std::vector<json>{
                {{"stream", "info"},
                 {"line", "Starting OAuth: openclaw onboard --auth-choice openai-codex"}},
                {{"stream", "stdout"}, {"line", "first"}},
                {{"stream", "stdout"}, {"line", "second  "}},
                {{"stream", "stderr"}, {"line", "oops"}},
            }));
}

// The line feed between the streams stays even when standard output is empty: "" + "\n" + "only
// err".
TEST_F(Onboard, OnlyStandardErrorGivesALogStartingWithALineFeed) {
  fake_.on({"onboard"}).prints_err("  only err \n").exits(0);
  EXPECT_EQ(call("run_openclaw_onboard", {{"authChoice", "google"}}),
            json({{"ok", true}, {"exitCode", 0}, {"log", "\nonly err"}}));
}

TEST_F(Onboard, RefusalsAnswerWithoutRunning) {
  EXPECT_EQ(call("run_openclaw_onboard", {{"authChoice", " Anthropic "}}),
            json({{"ok", false},
                  {"exitCode", -1},
                  {"log", ""},
                  {"error", "Unsupported auth-choice: anthropic"}}));
  EXPECT_TRUE(onboard_events().empty());

  // A stored path that does not exist gives an answer with an error, where doctor rejects the
  // call.
  ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", "/no/such/openclaw"}}));
  EXPECT_EQ(call("run_openclaw_onboard", {{"authChoice", "minimax-portal"}}),
            json({{"ok", false},
                  {"exitCode", -1},
                  {"log", ""},
                  {"error",
                   "openclaw executable not found; please complete the install wizard first."}}));
  {
    // /proc/version is a regular file, so no folder can exist below it and the settings cannot be
    // read. The error text depends on the system, so it only has to be non-empty.
    testing::ScopedAppPaths data(&platform::AppPaths::data_dir,
                                 std::filesystem::path("/proc/version/nowhere"));
    const json unreadable = call("run_openclaw_onboard", {{"authChoice", "google"}});
    EXPECT_EQ(unreadable["exitCode"], -1);
    EXPECT_FALSE(unreadable["error"].get<std::string>().empty());
  }
  // An argument of the wrong type rejects the call itself, so this goes past the fixture's call(),
  // which would fail the test.
  EXPECT_FALSE(testing::call_command("run_openclaw_onboard", {{"authChoice", 1}}, app_));
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(onboard_events().empty());
}

// The info line goes out before the start is tried, so it is the one event left when the start
// fails.
TEST_F(Onboard, AToolThatCannotStartSendsTheInfoLineThenRejects) {
  break_executable();
  auto answer = testing::call_command("run_openclaw_onboard", {{"authChoice", "google"}}, app_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.message().starts_with("Failed to spawn openclaw: ")) << answer.message();
  ASSERT_EQ(onboard_events().size(), 1u);
  EXPECT_EQ(onboard_events()[0]["stream"], "info");
}

}  // namespace
}  // namespace tolvane
