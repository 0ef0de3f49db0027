// The plugin verbs and the package picker through their commands, against the fake tool.
#include <gtest/gtest.h>

#include "cli/verb_runner.hpp"
#include "cli_fixture.hpp"
#include "gateway/openclaw_runner.hpp"
#include "support/scripted_dialogs.hpp"

namespace tolvane {
namespace {

using nlohmann::json;
using Argv = std::vector<std::string>;

// Sends plugin commands through the command table and checks both ends: the argument list and
// environment the fake tool saw, and the JSON the caller got back. The fixture records tool runs
// in order, so a test can match each command to its run or show that none took place. Verbs that
// parse the tool's JSON and verbs that report its raw output fail with different fields, and the
// tests pin both forms. The package picker runs no tool; scripted dialogs stand in for the user.
class PluginVerbs : public testing::CliCommandTest {};

TEST_F(PluginVerbs, EachCommandGivesTheToolItsExactArgumentsAndNoRegistryPairs) {
  // An empty object satisfies the verbs that need JSON output, so each row can be judged by its
  // arguments alone.
  fake_.on_any().prints("{}");
  const struct {
    const char* command;
    json args;
    Argv argv;
  } cases[] = {
      {"openclaw_plugins_list", json::object(), {"--no-color", "plugins", "list", "--json"}},
      {"openclaw_plugins_list",
       {{"enabledOnly", nullptr}},
       {"--no-color", "plugins", "list", "--json"}},
      {"openclaw_plugins_list",
       {{"enabledOnly", false}},
       {"--no-color", "plugins", "list", "--json"}},
      {"openclaw_plugins_list",
       {{"enabledOnly", true}},
       {"--no-color", "plugins", "list", "--json", "--enabled"}},
      {"openclaw_plugins_inspect",
       {{"pluginId", "  feishu \n"}},
       {"--no-color", "plugins", "inspect", "feishu", "--json"}},
      {"openclaw_plugins_update",
       {{"pluginId", "my plugin"}},
       {"--no-color", "plugins", "update", "my plugin"}},
      {"openclaw_plugins_uninstall",
       {{"pluginId", "x"}},
       {"--no-color", "plugins", "uninstall", "x", "--force"}},
      {"openclaw_plugins_set_enabled",
       {{"pluginId", "x"}, {"enabled", true}},
       {"--no-color", "plugins", "enable", "x"}},
      {"openclaw_plugins_set_enabled",
       {{"pluginId", "x"}, {"enabled", false}},
       {"--no-color", "plugins", "disable", "x"}},
  };
  // Unset for the test, since a token in the developer's own environment would be inherited by the
  // child and break the count below.
  testing::ScopedEnv inherited("OPENCLAW_CLAWHUB_TOKEN", std::nullopt);
  size_t n = 0;
  for (const auto& c : cases) {
    json args = c.args;
    // The token goes to every row although these verbs do not use it; the environment check shows
    // that it is not passed on.
    args["clawhubToken"] = "tok";
    call(c.command, args);
    const auto seen = calls();
    // Recorded calls pile up over the loop, so row n must add exactly one. The assertion also
    // guards the index used next.
    ASSERT_EQ(seen.size(), n + 1) << c.command;
    EXPECT_EQ(seen[n].argv, c.argv) << c.command << " " << c.args;
    EXPECT_EQ(seen[n].env.count("OPENCLAW_CLAWHUB_TOKEN"), 0u);
    ++n;
  }
}

TEST_F(PluginVerbs, BlankOrOptionLikeIdsAnswerWithoutReadingSettings) {
  // Nothing can exist below a regular file, so an id check that came after reading the settings
  // would give a different answer.
  testing::ScopedAppPaths data(&platform::AppPaths::data_dir,
                               std::filesystem::path("/proc/version/nowhere"));
  const json blank = {{"ok", false}, {"error", "plugin id 不能为空"}};
  const json option = {{"ok", false}, {"error", refuse_option_like("-x").message()}};
  for (const char* command : {"openclaw_plugins_inspect", "openclaw_plugins_update",
                              "openclaw_plugins_uninstall", "openclaw_plugins_set_enabled"}) {
    // `enabled` matters to set_enabled alone; the other three commands accept the extra key.
    EXPECT_EQ(call(command, {{"pluginId", "   "}, {"enabled", true}}), blank) << command;
    EXPECT_EQ(call(command, {{"pluginId", " --help"}, {"enabled", true}}), option) << command;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(PluginVerbs, FailureTextsNameTheVerb) {
  // A verb that reports raw output keeps `stdout` and `stderr` beside `error` when it fails.
  fake_.on({"plugins", "update"}).exits(1).prints_err("Plugin not found: x\n");
  EXPECT_EQ(call("openclaw_plugins_update", {{"pluginId", "x"}}),
            json({{"ok", false},
                  {"error", "openclaw plugins update 失败：Plugin not found: x"},
                  {"stdout", ""},
                  {"stderr", "Plugin not found: x"}}));

  // A JSON verb fails with `ok` and `error` alone. With no output to quote, the exit code goes
  // into the message.
  fake_.on({"plugins", "list"}).exits(2);
  EXPECT_EQ(call("openclaw_plugins_list", json::object()),
            json({{"ok", false}, {"error", "openclaw plugins list 失败（退出码 2）"}}));

  // Exit code 0 is not enough for a JSON verb: empty output is a failure with its own text.
  fake_.on({"plugins", "inspect"}).prints("");
  EXPECT_EQ(call("openclaw_plugins_inspect", {{"pluginId", "x"}}),
            json({{"ok", false}, {"error", "plugins inspect 未返回 JSON 输出"}}));

  // The error names the tool's verb, here "disable", chosen from `enabled` being false, and not
  // the command's name.
  fake_.on({"plugins", "disable"}).exits(1);
  EXPECT_EQ(call("openclaw_plugins_set_enabled", {{"pluginId", "x"}, {"enabled", false}}),
            json({{"ok", false},
                  {"error", "openclaw plugins disable 失败（退出码 1）"},
                  {"stdout", ""},
                  {"stderr", ""}}));

  // A tool that cannot be started gets a different prefix from one that ran and failed.
  break_executable();
  const json failed = call("openclaw_plugins_set_enabled", {{"pluginId", "x"}, {"enabled", false}});
  EXPECT_TRUE(
      failed["error"].get<std::string>().starts_with("执行 openclaw plugins disable 失败："))
      << failed;
}

TEST_F(PluginVerbs, ListPassesTheToolsJsonThrough) {
  fake_.on({"plugins", "list"})
      .prints("[plugins] scanning\n\n{\"plugins\":[{\"id\":\"a\",\"enabled\":true}]}");
  // The first "[" is the log tag, so only the joined candidate could help; it does not.
  EXPECT_EQ(call("openclaw_plugins_list", json::object())["ok"], false);

  // This leading line has no bracket, so the JSON is found at the first "{" and the text before it
  // is dropped.
  fake_.on({"plugins", "list"})
      .prints("scanning…\n{\"plugins\":[{\"id\":\"a\",\"enabled\":true}]}");
  EXPECT_EQ(call("openclaw_plugins_list", json::object()),
            json({{"plugins", {{{"id", "a"}, {"enabled", true}}}}}));
}

TEST_F(PluginVerbs, PackagePickerAsksForOnePackageFileAndAnswersItsPath) {
  testing::ScriptedDialogs dialogs;
  testing::ScopedDialogs scoped(dialogs);
  dialogs.answer = std::filesystem::path("/home/u/插件/pkg-1.0.tgz");
  EXPECT_EQ(call("plugins_pick_package_file", json::object()), "/home/u/插件/pkg-1.0.tgz");
  // The byte 0xff cannot occur in UTF-8, while a JSON string must be valid UTF-8, so the answer
  // carries U+FFFD in its place.
  dialogs.answer = std::filesystem::path(std::string("/tmp/bad\xff.zip"));
  EXPECT_EQ(call("plugins_pick_package_file", json::object()), "/tmp/bad\uFFFD.zip");
  // An empty answer is a dialog closed without a choice, which comes back as JSON null and not as
  // an error.
  dialogs.answer.reset();
  EXPECT_EQ(call("plugins_pick_package_file", json::object()), nullptr);

  // One request per call, the one without a choice included; the check also guards the index
  // below.
  ASSERT_EQ(dialogs.opened.size(), 3u);
  const auto& request = dialogs.opened[0];
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Plugin package");
  EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"tgz", "tar", "gz", "zip"}));
  EXPECT_FALSE(request.title);
  EXPECT_FALSE(request.start_folder);
}

}  // namespace
}  // namespace tolvane
