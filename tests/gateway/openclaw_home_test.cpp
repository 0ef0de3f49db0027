/*
 * Checks where the openclaw files lie under the user's home, which agent ids may become part of
 * such a path, which agent is the default in a config, and how backup names are stamped. The path
 * tests use the home set up by the shared fixture, and the others work on plain values.
 */
#include "gateway/openclaw_home.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/gateway_home.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class OpenclawHomeTest : public tolvane::testing::GatewayHomeTest {};

TEST_F(OpenclawHomeTest, HomeAndAgentFilesLieUnderTheUsersHome) {
  const fs::path home = root_ / "home" / ".openclaw";
  EXPECT_EQ(*openclaw_home_dir(), home);
  EXPECT_EQ(*openclaw_config_path(), home / "openclaw.json");
  EXPECT_EQ(*agent_models_json_path("main"), home / "agents" / "main" / "agent" / "models.json");
  // The id is used as given, blanks included, and is not trimmed on the way into the path.
  EXPECT_EQ(*agent_auth_profiles_path(" ops "),
            home / "agents" / " ops " / "agent" / "auth-profiles.json");
}

TEST_F(OpenclawHomeTest, AgentIdsThatWouldLeaveTheirFolderAreRefused) {
  // Two dots in a row are refused anywhere, even in "a..b", while the single dot of "a.b" passes
  // below. The last entry needs its length, or the string would end at the NUL.
  const std::vector<std::string> unsafe = {
      "", ".", "..", "../x", "a/b", "/abs", "a\\b", "a..b", std::string("a\0b", 3),
  };
  for (const auto& id : unsafe) {
    EXPECT_FALSE(is_safe_agent_id(id)) << id;
    EXPECT_EQ(agent_models_json_path(id).message(), kInvalidAgentIdError) << id;
    EXPECT_EQ(agent_auth_profiles_path(id).message(), kInvalidAgentIdError) << id;
  }
  for (const std::string id : {"main", "a.b", ".hidden", "代理", "x-1_2"}) {
    EXPECT_TRUE(is_safe_agent_id(id)) << id;
  }
}

struct AgentCase {
  const char* config;
  const char* expected;
};

TEST(DefaultAgentId, PicksTheMarkedEntryElseTheFirstElseMain) {
  // Only a true boolean marks an entry. A marked entry with a blank id gives "main" and not the
  // next entry, but one whose id is a number is passed over for the next marked one. Without a
  // mark only the first entry counts, so a plain "x" there gives "main" although "y" follows.
  const std::vector<AgentCase> cases = {
      {R"({"agents": {"list": [{"id": "a"}, {"id": " b ", "default": true}]}})", "b"},
      {R"({"agents": {"list": [{"id": "  ", "default": true}, {"id": "c"}]}})", "main"},
      {R"({"agents": {"list": [{"id": "x", "default": "true"}]}})", "x"},
      {R"({"agents": {"list": ["x", {"id": "y"}]}})", "main"},
      {R"({"agents": {"list": ["x", {"id": "y", "default": true}]}})", "y"},
      {R"({"agents": {"list": [{"id": 7, "default": true}, {"id": "z", "default": true}]}})", "z"},
      {R"({"agents": {"list": [{"id": "\u3000w\u3000"}]}})", "w"},
      {R"({"agents": {"list": []}})", "main"},
      {R"({"agents": {"list": {"id": "a"}}})", "main"},
      {R"({"agents": []})", "main"},
      {R"({})", "main"},
      {R"([{"agents": {"list": [{"id": "a"}]}}])", "main"},
      {R"("text")", "main"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_agent_id(json::parse(c.config)), c.expected) << c.config;
  }
}

TEST(BackupTimestamp, WritesDateHyphenTimeWithLeadingZeros) {
  std::tm new_year{};
  new_year.tm_year = 2025 - 1900;
  new_year.tm_mon = 0;
  new_year.tm_mday = 1;
  EXPECT_EQ(format_backup_timestamp(new_year), "20250101-000000");

  std::tm morning{};
  morning.tm_year = 2024 - 1900;
  // tm_mon counts from 0, so 2 is March and is written as 03; tm_year counts from 1900.
  morning.tm_mon = 2;
  morning.tm_mday = 14;
  morning.tm_hour = 9;
  morning.tm_min = 30;
  morning.tm_sec = 5;
  EXPECT_EQ(format_backup_timestamp(morning), "20240314-093005");

  EXPECT_TRUE(std::regex_match(backup_timestamp(), std::regex(R"(\d{8}-\d{6})")));
}

}  // namespace
}  // namespace tolvane
