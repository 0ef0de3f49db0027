// The skill verbs through their commands, against the fake tool as a real child process.
#include <gtest/gtest.h>

#include "cli/verb_runner.hpp"
#include "cli_fixture.hpp"
#include "gateway/openclaw_runner.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane {
namespace {

using nlohmann::json;
using Argv = std::vector<std::string>;

// Checks the skill commands from argument parsing to final answer, with the fake tool recording
// what each child process received. A call passes through stages that the tests take in turn:
// malformed JSON rejects the call, blank or option-like values are answered at once, then settings
// are read, the tool is located and the run's outcome is turned into JSON. Tests for an early
// stage therefore also assert that no run was recorded. Registry credentials are followed both
// ways, into the child's environment and out of its output.
class SkillVerbs : public testing::CliCommandTest {};

// Null and false-like options add no flag, and names lose their outer blanks but keep inner ones.
// A search limit of 0 is left out, 30 is passed as it is and 250 is cut to 100. A blank version
// counts as no version.
TEST_F(SkillVerbs, EachCommandGivesTheToolItsExactArguments) {
  fake_.on_any().prints("{}");
  // Limits are unsigned, as the page's JSON text reads.
  const struct {
    const char* command;
    json args;
    Argv argv;
  } cases[] = {
      {"openclaw_skills_list", json::object(), {"--no-color", "skills", "list", "--json"}},
      {"openclaw_skills_list",
       {{"eligibleOnly", true}, {"verbose", true}},
       {"--no-color", "skills", "list", "--json", "--eligible", "--verbose"}},
      {"openclaw_skills_list",
       {{"eligibleOnly", nullptr}, {"verbose", true}},
       {"--no-color", "skills", "list", "--json", "--verbose"}},
      {"openclaw_skills_list",
       {{"eligibleOnly", true}, {"verbose", nullptr}},
       {"--no-color", "skills", "list", "--json", "--eligible"}},
      {"openclaw_skills_check", json::object(), {"--no-color", "skills", "check", "--json"}},
      {"openclaw_skills_info",
       {{"skillName", "  web search \t"}},
       {"--no-color", "skills", "info", "web search", "--json"}},
      {"openclaw_skills_search",
       {{"query", " pdf "}},
       {"--no-color", "skills", "search", "pdf", "--json"}},
      {"openclaw_skills_search",
       {{"query", "pdf"}, {"limit", 0u}},
       {"--no-color", "skills", "search", "pdf", "--json"}},
      {"openclaw_skills_search",
       {{"query", "pdf"}, {"limit", 30u}},
       {"--no-color", "skills", "search", "pdf", "--json", "--limit", "30"}},
      {"openclaw_skills_search",
       {{"query", "pdf"}, {"limit", 250u}},
       {"--no-color", "skills", "search", "pdf", "--json", "--limit", "100"}},
      {"openclaw_skills_install",
       {{"skillSlug", " weather "}},
       {"--no-color", "skills", "install", "weather"}},
      {"openclaw_skills_install",
       {{"skillSlug", "weather"}, {"version", "   "}},
       {"--no-color", "skills", "install", "weather"}},
      // One argument: a separate `--version` would be the tool's own flag.
      {"openclaw_skills_install",
       {{"skillSlug", "weather"}, {"version", " 1.2.0 "}},
       {"--no-color", "skills", "install", "weather", "--version=1.2.0"}},
      {"openclaw_skills_update",
       {{"skillName", " a b "}},
       {"--no-color", "skills", "update", "a b"}},
      {"openclaw_skills_uninstall",
       {{"skillName", "x"}},
       {"--no-color", "skills", "uninstall", "x"}},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    call(c.command, c.args);
    const auto seen = calls();
    // Calls accumulate, so after row n there must be n + 1 of them; a row that ran nothing, or ran
    // twice, stops the test before the index is used.
    ASSERT_EQ(seen.size(), n + 1) << c.command << " " << c.args;
    EXPECT_EQ(seen[n].argv, c.argv) << c.command << " " << c.args;
    // With /dev/null as its input, a tool that asks a question reads end of file at once instead
    // of waiting for an answer.
    EXPECT_EQ(seen[n].stdin_target, "/dev/null");
    ++n;
  }
}

TEST_F(SkillVerbs, OnlySearchInstallAndUpdateGetTheRegistryPairsAndNeverInArguments) {
  // A known inherited value lets the test tell a variable that was overridden from one that was
  // left alone.
  testing::ScopedEnv inherited("CLAWHUB_TOKEN", "from-app");
  fake_.on_any().prints("{\"results\":[]}");
  // The outer blanks and the trailing slash must be gone by the time the child sees these values.
  const json auth = {{"clawhubToken", " secret-token "},
                     {"clawhubRegistry", "http://127.0.0.1:9/"}};
  const struct {
    const char* command;
    json args;
    bool registry;
  } cases[] = {
      {"openclaw_skills_search", {{"query", "q"}}, true},
      {"openclaw_skills_install", {{"skillSlug", "s"}}, true},
      {"openclaw_skills_update", {{"skillName", "s"}}, true},
      {"openclaw_skills_list", json::object(), false},
      {"openclaw_skills_check", json::object(), false},
      {"openclaw_skills_info", {{"skillName", "s"}}, false},
      {"openclaw_skills_uninstall", {{"skillName", "s"}}, false},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    // Sent to every row: those without the registry keys never read them.
    json args = c.args;
    args.update(auth);
    call(c.command, args);
    const auto seen = calls().at(n++);
    // Arguments can be read by other processes through the process list, so the token may travel
    // in the environment only.
    for (const auto& a : seen.argv) EXPECT_EQ(a.find("secret-token"), std::string::npos);
    if (c.registry) {
      // Each value is set under two names, and the inherited CLAWHUB_TOKEN is replaced as well, so
      // the child cannot see two different tokens.
      EXPECT_EQ(seen.env.at("OPENCLAW_CLAWHUB_TOKEN"), "secret-token") << c.command;
      EXPECT_EQ(seen.env.at("CLAWHUB_TOKEN"), "secret-token") << c.command;
      EXPECT_EQ(seen.env.at("OPENCLAW_CLAWHUB_URL"), "http://127.0.0.1:9") << c.command;
      EXPECT_EQ(seen.env.at("CLAWHUB_URL"), "http://127.0.0.1:9") << c.command;
    } else {
      EXPECT_EQ(seen.env.count("OPENCLAW_CLAWHUB_TOKEN"), 0u) << c.command;
      // For the other verbs the child keeps the inherited value, which shows that the environment
      // is extended and not emptied.
      EXPECT_EQ(seen.env.at("CLAWHUB_TOKEN"), "from-app") << c.command;
    }
  }
  // A blank token sets nothing: the child keeps what the application has.
  call("openclaw_skills_update", {{"skillName", "s"}, {"clawhubToken", "  "}});
  // The call just made is the newest one, so back() finds it whatever the number of rows above.
  const auto last = calls().back();
  EXPECT_EQ(last.env.count("OPENCLAW_CLAWHUB_TOKEN"), 0u);
  EXPECT_EQ(last.env.at("CLAWHUB_TOKEN"), "from-app");
}

TEST_F(SkillVerbs, BlankOrOptionLikeValuesAnswerBeforeAnythingIsReadOrRun) {
  // No settings can be read and no tool exists: the answers still come.
  testing::ScopedAppPaths data(&platform::AppPaths::data_dir,
                               std::filesystem::path("/proc/version/nowhere"));
  // The text is the same for every refused value, so one sample serves all the option rows.
  const std::string option_text = refuse_option_like("-x").message();
  // Trimming comes before both checks: " --help" is refused as an option, and the ideographic
  // space U+3000 counts as blank. A blank search is no error; it answers an empty result list.
  const struct {
    const char* command;
    json args;
    json answer;
  } cases[] = {
      {"openclaw_skills_info",
       {{"skillName", " \u3000 "}},
       {{"ok", false}, {"error", "skill_name 不能为空"}}},
      {"openclaw_skills_search", {{"query", "  "}}, {{"results", json::array()}}},
      {"openclaw_skills_install",
       {{"skillSlug", ""}},
       {{"ok", false}, {"error", "skill slug 不能为空"}}},
      {"openclaw_skills_update",
       {{"skillName", "\t"}},
       {{"ok", false}, {"error", "skill name 不能为空"}}},
      {"openclaw_skills_uninstall",
       {{"skillName", " "}},
       {{"ok", false}, {"error", "skill name 不能为空"}}},
      {"openclaw_skills_info", {{"skillName", " --help"}}, {{"ok", false}, {"error", option_text}}},
      {"openclaw_skills_search", {{"query", "-h"}}, {{"ok", false}, {"error", option_text}}},
      {"openclaw_skills_install",
       {{"skillSlug", "--version"}},
       {{"ok", false}, {"error", option_text}}},
      {"openclaw_skills_update", {{"skillName", "-x"}}, {{"ok", false}, {"error", option_text}}},
      {"openclaw_skills_uninstall", {{"skillName", "-x"}}, {{"ok", false}, {"error", option_text}}},
  };
  // Exact comparison matters here: an attempt to read settings or find the tool would end in a
  // different error text.
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << c.args;
  EXPECT_TRUE(calls().empty());
}

// Wrong types differ from blank values: the command itself fails and yields no `ok`/`error`
// object. An absent or null required name, a negative or fractional limit, text for a flag and a
// number for the token are all rejected.
TEST_F(SkillVerbs, MalformedArgumentsRejectTheCallBeforeTheVerbRuns) {
  const struct {
    const char* command;
    json args;
  } cases[] = {
      {"openclaw_skills_update", json::object()},
      {"openclaw_skills_info", {{"skillName", nullptr}}},
      {"openclaw_skills_search", {{"query", "q"}, {"limit", -1}}},
      {"openclaw_skills_search", {{"query", "q"}, {"limit", 1.5}}},
      {"openclaw_skills_list", {{"verbose", "yes"}}},
      {"openclaw_skills_install", {{"skillSlug", "s"}, {"clawhubToken", 5}}},
  };
  for (const auto& c : cases) {
    // This goes to call_command directly because the failed Result itself is what is being tested.
    EXPECT_FALSE(testing::call_command(c.command, c.args, app_)) << c.command << c.args;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(SkillVerbs, OutcomesOfTheRunBecomeTheFrameAnswers) {
  // The progress line ahead of the JSON is skipped, and only the parsed object is returned.
  fake_.on({"skills", "list"}).prints("Loading…\n{\"skills\":[{\"name\":\"a\"}]}\n");
  EXPECT_EQ(call("openclaw_skills_list", json::object()), json({{"skills", {{{"name", "a"}}}}}));

  // A clean exit with nothing printed is still a failure for a verb that promises JSON.
  fake_.on({"skills", "check"}).prints("");
  EXPECT_EQ(call("openclaw_skills_check", json::object()),
            json({{"ok", false}, {"error", "skills check 未返回 JSON 输出"}}));

  // JSON that says it failed passes through unchanged.
  fake_.on({"skills", "info"}).prints("{\"error\":\"not found\"}");
  EXPECT_EQ(call("openclaw_skills_info", {{"skillName", "zz"}}), json({{"error", "not found"}}));

  // The detail joins the trimmed streams with stderr first, whatever order they were scripted in:
  // "TypeError: fetch failed", a newline, then "partial".
  fake_.on({"skills", "search"})
      .exits(1)
      .prints_err("TypeError: fetch failed\n")
      .prints("partial\n");
  EXPECT_EQ(call("openclaw_skills_search", {{"query", "q"}}),
            json({{"ok", false},
                  {"error", "openclaw skills search 失败：TypeError: fetch failed\npartial"}}));

  // Uninstall does not parse JSON, so its failure also returns both streams, unlike the search
  // failure above.
  fake_.on({"skills", "uninstall"}).exits(1).prints_err("error: too many arguments for 'skills'\n");
  EXPECT_EQ(
      call("openclaw_skills_uninstall", {{"skillName", "x"}}),
      json({{"ok", false},
            {"error", "openclaw skills uninstall 失败：error: too many arguments for 'skills'"},
            {"stdout", ""},
            {"stderr", "error: too many arguments for 'skills'"}}));

  // With both streams empty the message falls back to the exit code, and the two output fields are
  // present but empty.
  fake_.on({"skills", "update"}).exits(2);
  EXPECT_EQ(call("openclaw_skills_update", {{"skillName", "x"}}),
            json({{"ok", false},
                  {"error", "openclaw skills update 失败（退出码 2）"},
                  {"stdout", ""},
                  {"stderr", ""}}));

  // Invalid UTF-8 is replaced, blanks are trimmed.
  fake_.on({"skills", "install"}).prints("  done \xff\n").prints_err("\nnote\n");
  // A successful run of this kind answers `ok` with both streams, so a note on stderr does not
  // turn it into a failure.
  EXPECT_EQ(call("openclaw_skills_install", {{"skillSlug", "s"}}),
            json({{"ok", true}, {"stdout", "done \uFFFD"}, {"stderr", "note"}}));
}

// The tool may print the credential it was given. The token is replaced by *** in `error` and in
// `stderr`, since both are built from the same output.
TEST_F(SkillVerbs, ATokenTheToolEchoesNeverComesBack) {
  fake_.on({"skills", "install"}).exits(1).prints_err("auth failed for token tok-12345\n");
  const json answer =
      call("openclaw_skills_install", {{"skillSlug", "s"}, {"clawhubToken", "tok-12345"}});
  EXPECT_EQ(answer["error"], "openclaw skills install 失败：auth failed for token ***");
  EXPECT_EQ(answer["stderr"], "auth failed for token ***");
}

TEST_F(SkillVerbs, NoToolSettingsErrorsAndStartFailures) {
  // A configured path that leads nowhere is not searched past, even with a tool on PATH.
  testing::ScopedEnv path("PATH", fake_.bin_dir().string() + ":/usr/bin:/bin");
  // A configured path takes precedence over PATH, so a wrong one must give the not-found answer
  // and not quietly run another tool.
  ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", "/no/such/openclaw"}}));
  EXPECT_EQ(call("openclaw_skills_list", json::object()),
            json({{"ok", false}, {"error", cli::kOpenclawNotFound}}));

  // Blank or non-text settings mean "search", which finds the tool on PATH.
  for (const json& record : {json{{"openclawExecutable", "  "}}, json{{"openclawExecutable", 7}}}) {
    ASSERT_TRUE(write_gateway_local_merged(record));
    // The array shows that the tool really ran, and also that a JSON answer need not be an object.
    fake_.on({"skills", "check"}).prints("[]");
    EXPECT_EQ(call("openclaw_skills_check", json::object()), json::array()) << record;
  }

  // The loop left an unusable setting behind. The working path is restored first, so that the
  // failure below comes from starting the tool and not from finding it.
  ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", fake_.executable().string()}}));
  break_executable();
  const json answer = call("openclaw_skills_info", {{"skillName", "x"}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("执行 openclaw skills info 失败："))
      << answer;
  // No `stdout` or `stderr` here, as no process ran to produce them.
  EXPECT_EQ(answer.size(), 2u);

  // This step comes last because the override stays until the test ends, and the earlier steps
  // need settings that can be written and read.
  testing::ScopedAppPaths data(&platform::AppPaths::data_dir,
                               std::filesystem::path("/proc/version/nowhere"));
  const json unreadable = call("openclaw_skills_list", json::object());
  EXPECT_EQ(unreadable["ok"], false);
  EXPECT_FALSE(unreadable["error"].get<std::string>().empty());
  // Unreadable settings must be told apart from an absent tool, or the user would be sent to look
  // for the wrong problem.
  EXPECT_NE(unreadable["error"], cli::kOpenclawNotFound);
}

}  // namespace
}  // namespace tolvane
