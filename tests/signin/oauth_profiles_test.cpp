/*
 * Checks how an OAuth profile reaches the auth-profiles.json of the agents under a temporary home.
 * The fixture tests prepare agent folders or old files where they need them, call write(), then
 * look at what is on disk. The merge test calls merge_oauth_profile directly, because that step
 * takes the old text and returns the new document. Failure tests also look at what must not have
 * changed.
 */
#include "signin/oauth_profiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/gateway_home.hpp"
#include "support/test_files.hpp"

namespace tolvane::signin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class OAuthProfilesTest : public testing::GatewayHomeTest {
 protected:
  fs::path auth_path(const std::string& agent) const {
    return openclaw_dir() / "agents" / agent / "agent" / "auth-profiles.json";
  }
  // Fixed tokens and expiry let a test compare exact values; extra holds further fields for the
  // profile entry, such as accountId.
  Status write(const std::optional<json>& extra = std::nullopt) {
    return write_oauth_profile_for_all_agents("openai-codex", "acc", "ref", 1234, extra);
  }
};

TEST_F(OAuthProfilesTest, WithoutAgentsTheMainAgentGetsTheProfile) {
  ASSERT_TRUE(write().ok());
  std::string text = testing::read_file(auth_path("main"));
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(json::parse(text), json::parse(R"({"profiles":{"openai-codex:default":{"type":"oauth",
              "provider":"openai-codex","access":"acc","refresh":"ref","expires":1234}},
              "order":{"openai-codex":["openai-codex:default"]},
              "lastGood":{"openai-codex":"openai-codex:default"}})"));
}

TEST_F(OAuthProfilesTest, OnlyRealFoldersNotHiddenOrLinkedAreAgents) {
  fs::create_directories(openclaw_dir() / "agents" / ".cache");
  fs::create_directories(openclaw_dir() / "agents" / "zed");
  fs::create_directories(openclaw_dir() / "agents" / "alpha");
  fs::create_directories(root_ / "elsewhere");
  // A followed link would create files in elsewhere, so that folder must still be empty at the
  // end.
  fs::create_directory_symlink(root_ / "elsewhere", openclaw_dir() / "agents" / "linked");
  testing::write_file(openclaw_dir() / "agents" / "plain-file", "x");
  EXPECT_EQ(list_agent_ids(), (std::vector<std::string>{"alpha", "zed"}));

  ASSERT_TRUE(write(json{{"accountId", "acct-1"}}).ok());
  for (const char* agent : {"alpha", "zed"}) {
    json doc = json::parse(testing::read_file(auth_path(agent)));
    EXPECT_EQ(doc["profiles"]["openai-codex:default"]["accountId"], "acct-1");
  }
  // main is the fallback for a home without agents; with alpha and zed present it gets no file.
  EXPECT_FALSE(fs::exists(auth_path("main")));
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(OAuthProfilesTest, KeepsWhatItDoesNotSet) {
  fs::create_directories(auth_path("main").parent_path());
  testing::write_file(auth_path("main"), R"({"version":1,"usageStats":{"x":1},
    "profiles":{"other:default":{"type":"api_key"},"openai-codex:default":{"access":"old"}},
    "order":{"openai-codex":["a:default","openai-codex:default"],"minimax-portal":"text"},
    "lastGood":{"openai-codex":"a:default"}})");
  ASSERT_TRUE(write().ok());
  json doc = json::parse(testing::read_file(auth_path("main")));
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["usageStats"], json({{"x", 1}}));
  EXPECT_EQ(doc["profiles"]["other:default"], json({{"type", "api_key"}}));
  EXPECT_EQ(doc["profiles"]["openai-codex:default"]["access"], "acc");
  // The profile is already in its list, so its position is kept and no second entry is added,
  // while lastGood moves to it.
  EXPECT_EQ(doc["order"]["openai-codex"], json({"a:default", "openai-codex:default"}));
  // Another provider's order is left alone even though it is text and not a list.
  EXPECT_EQ(doc["order"]["minimax-portal"], "text");
  EXPECT_EQ(doc["lastGood"]["openai-codex"], "openai-codex:default");
}

TEST(OAuthProfileMerge, OrderOfTheProviderIsMended) {
  auto appended = merge_oauth_profile(R"({"order":{"p":["x:default"]}})", "p", "a", "r", 0, {});
  ASSERT_TRUE(appended.ok());
  EXPECT_EQ((*appended)["order"]["p"], json({"x:default", "p:default"}));
  // A bare string is no list, so it is replaced by a list with the one profile.
  auto replaced = merge_oauth_profile(R"({"order":{"p":"p:default"}})", "p", "a", "r", 0, {});
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ((*replaced)["order"]["p"], json({"p:default"}));
  // Text of only whitespace counts as an empty document, and the negative expiry is stored as
  // given.
  auto blank = merge_oauth_profile(std::string(" \n\t"), "p", "a", "r", -5, {});
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ((*blank)["profiles"]["p:default"]["expires"], -5);
}

TEST_F(OAuthProfilesTest, BadFilesStopTheWriterAndStayAsTheyWere) {
  for (const char* bad : {"[]", "not json", "{\"a\":1,}"}) {
    fs::create_directories(openclaw_dir() / "agents" / "a");
    fs::create_directories(openclaw_dir() / "agents" / "b");
    fs::create_directories(auth_path("b").parent_path());
    testing::write_file(auth_path("b"), bad);
    // Removing a's file in each round makes its later existence proof that this round wrote it.
    fs::remove(auth_path("a"));
    Status written = write();
    ASSERT_FALSE(written.ok()) << bad;
    EXPECT_NE(written.message().find("auth-profiles.json"), std::string::npos);
    EXPECT_EQ(testing::read_file(auth_path("b")), bad);
    EXPECT_TRUE(fs::exists(auth_path("a")));  // agents before the failing one are written
  }
}

TEST_F(OAuthProfilesTest, ALinkedAgentFolderIsRefused) {
  fs::create_directories(openclaw_dir() / "agents" / "main");
  fs::create_directories(root_ / "outside");
  // The link sits one level deeper here: main is a real folder, but its agent subfolder leads
  // outside.
  fs::create_directory_symlink(root_ / "outside", openclaw_dir() / "agents" / "main" / "agent");
  EXPECT_FALSE(write().ok());
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
}

}  // namespace
}  // namespace tolvane::signin
