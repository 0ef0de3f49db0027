// The JSON verbs against the real pinned gateway tool (.cache/gateway), with a fresh HOME and no
// network use: its JSON must come through unchanged.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_fixture.hpp"

namespace tolvane {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs two list commands against the installed gateway script and checks the top-level shape of
// each answer, not its entries. SetUp skips the test when the script or the node binary is absent;
// otherwise it records the script path in the gateway settings, which must happen before call()
// asks for a command.
const fs::path kScript =
    fs::path(TOLVANE_SOURCE_DIR) / ".cache/gateway/node_modules/openclaw/openclaw.mjs";
const fs::path kNodeBin = fs::path(TOLVANE_SOURCE_DIR) / "tools/node/bin";

class PinnedCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kScript) || !fs::exists(kNodeBin / "node")) {
      GTEST_SKIP() << "the pinned gateway is not installed (scripts/test-gateway-install.sh)";
    }
    ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", kScript.string()}}));
  }

  json call(std::string_view name, const json& args) {
    auto answer = testing::call_command(name, args, app_);
    EXPECT_TRUE(answer) << answer.message();
    // A failed call is recorded without stopping the test; the null returned here then fails the
    // is_object() assertion in the test body.
    return answer ? *answer : json();
  }

  testing::FakeOpenclawHome home_{kNodeBin.string() + ":/usr/bin:/bin"};
  testing::ScopedEnv quiet_[3] = {
      {"OPENCLAW_DISABLE_BONJOUR", "1"}, {"DO_NOT_TRACK", "1"}, {"OPENCLAW_NO_AUTO_UPDATE", "1"}};
  testing::FakeApp app_;
};

TEST_F(PinnedCli, SkillsListAnswersTheToolsJson) {
  const json answer = call("openclaw_skills_list", json::object());
  ASSERT_TRUE(answer.is_object()) << answer;
  // An `ok` field marks an answer built by the command layer, such as a failure, so its absence
  // shows the tool's own object came back.
  EXPECT_FALSE(answer.contains("ok")) << answer;
  ASSERT_TRUE(answer.contains("skills")) << answer;
  EXPECT_TRUE(answer["skills"].is_array());
}

TEST_F(PinnedCli, PluginsListAnswersTheToolsJson) {
  const json answer = call("openclaw_plugins_list", {{"enabledOnly", true}});
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_FALSE(answer.contains("ok")) << answer;
  ASSERT_TRUE(answer.contains("plugins")) << answer;
  EXPECT_TRUE(answer["plugins"].is_array());
}

}  // namespace
}  // namespace tolvane
