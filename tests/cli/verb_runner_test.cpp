// What the verb frame does with a run that never ends.
#include "cli/verb_runner.hpp"

#include <gtest/gtest.h>

#include "cli_fixture.hpp"

namespace tolvane::cli {
namespace {

using nlohmann::json;

class VerbRunner : public testing::CliCommandTest {};

TEST_F(VerbRunner, ARunPastItsTimeLimitIsEndedAndAnsweredAsAStartFailure) {
  fake_.on({"skills", "list"}).sleeps(60).prints("{}");
  Verb verb{"skills list", {"--no-color", "skills", "list", "--json"}, {}, VerbStyle::Json};
  verb.time_limit = std::chrono::seconds(1);
  EXPECT_EQ(
      run_verb(verb),
      json({{"ok", false},
            {"error", "执行 openclaw skills list 失败：openclaw 运行超过 1 秒仍未结束，已终止"}}));
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(
      testing::eventually([&] { return testing::live_processes_in_group(seen[0].pgid).empty(); }));
}

// About 300 KB of nesting: a copy of the parsed value would recurse off the stack, so the depth
// check refuses it first and the process lives on.
TEST_F(VerbRunner, DeeplyNestedOutputIsAnErrorAnswer) {
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  fake_.on({"skills", "list"}).prints("loading\n" + deep);
  EXPECT_EQ(
      call("openclaw_skills_list", json::object()),
      json({{"ok", false}, {"error", "skills list 输出的 JSON 嵌套超过 128 层，已拒绝读取"}}));
  fake_.on({"skills", "list"}).prints(R"({"skills":[]})");
  EXPECT_EQ(call("openclaw_skills_list", json::object()), json({{"skills", json::array()}}));
}

}  // namespace
}  // namespace tolvane::cli
