/*
 * Checks how Feishu credentials are merged into openclaw.json. The plain path goes through the
 * configure command, while a registration with an operator calls the apply function directly; both
 * end in the same file, which the tests compare as a whole document. Between them the cases cover
 * a file that does not exist, one with settings already in it, and one that must be refused.
 */
#include "channels/feishu_config.hpp"

#include <gtest/gtest.h>

#include "channels/channels_home.hpp"

namespace tolvane::channels {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FeishuConfigTest : public testing::ChannelsHomeTest {
 protected:
  // Takes the command path, which carries no operator id, so the policies written are the open
  // defaults rather than an allowlist.
  json configure(const char* app_id, const char* secret, const char* domain) {
    return call("configure_feishu_plugin",
                {{"appId", app_id}, {"appSecret", secret}, {"domain", domain}});
  }
  // Passes an operator id, which the command arguments above have no place for, with fixed
  // credentials so that tests differ only in the operator.
  json register_operator(const std::string& open_id) {
    auto applied =
        apply_feishu_channel_config({"cli_b", "sec-b", "lark"}, open_id, FilesWait::Always);
    EXPECT_TRUE(applied.ok()) << (applied.ok() ? "" : applied.message());
    return applied.ok() ? *applied : json();
  }
};

TEST_F(FeishuConfigTest, ANewFileGetsTheWholePanelDocument) {
  json answer = configure("cli_a", " s e c ", "feishu");
  // With no earlier file there is nothing to copy, hence the null backup path.
  EXPECT_EQ(answer, json({{"ok", true}, {"backupPath", nullptr}}));
  // Compares text rather than parsed json, which also pins the two-space indent, the sorted keys
  // and the final line feed.
  EXPECT_EQ(read_config(), json::parse(R"({
    "channels": {"feishu": {
      "appId": "cli_a", "appSecret": " s e c ", "connectionMode": "websocket",
      "dmPolicy": "pairing", "domain": "feishu", "enabled": true, "groupPolicy": "open",
      "requireMention": true}},
    "plugins": {"allow": ["openclaw-lark"],
                "entries": {"feishu": {"enabled": false}, "openclaw-lark": {"enabled": true}}}
  })")
                                   .dump(2) +
                               "\n");
}

TEST_F(FeishuConfigTest, ARegistrationLimitsTheChannelToItsOperator) {
  register_operator("ou_1");
  json answer = register_operator("ou_1");
  ASSERT_EQ(answer["ok"], true);
  EXPECT_EQ(config(), json::parse(R"({
    "channels": {"feishu": {
      "allowFrom": ["ou_1"], "appId": "cli_b", "appSecret": "sec-b",
      "connectionMode": "websocket", "dmPolicy": "allowlist", "domain": "lark", "enabled": true,
      "groupAllowFrom": ["ou_1"], "groupPolicy": "allowlist", "groups": {"*": {"enabled": true}},
      "requireMention": true}},
    "plugins": {"allow": ["openclaw-lark"],
                "entries": {"feishu": {"enabled": false}, "openclaw-lark": {"enabled": true}}}
  })"));
  // The second call copied the first's result, which is the newest copy.
  ASSERT_EQ(channel_copies().size(), 1u);
  // Two calls leave one copy because the first found no file to back up.
  EXPECT_EQ(answer["backupPath"], channel_copies()[0].string());
}

TEST_F(FeishuConfigTest, SettingsTheUserChoseStay) {
  write_config(R"({
    "channels": {"feishu": {"appId": "old", "connectionMode": "webhook", "requireMention": false,
                            "dmPolicy": "pairing", "groupPolicy": "open", "groups": "all",
                            "allowFrom": "ou_x", "custom": null}},
    "plugins": {"allow": ["feishu", "other", 7, "feishu"],
                "entries": {"openclaw-lark": {"enabled": false, "config": {"a": 1}}, "x": {}}}
  })");
  // In allow, both "feishu" entries go, the number 7 keeps its place and "openclaw-lark" is
  // appended. An operator forces dmPolicy to allowlist and replaces groups and allowFrom, but
  // groupPolicy, connectionMode and requireMention keep their old values. The openclaw-lark entry
  // is replaced whole, so its config member does not survive.
  register_operator("ou_2");
  EXPECT_EQ(config(), json::parse(R"({
    "channels": {"feishu": {
      "allowFrom": ["ou_2"], "appId": "cli_b", "appSecret": "sec-b", "connectionMode": "webhook",
      "custom": null, "dmPolicy": "allowlist", "domain": "lark", "enabled": true,
      "groupAllowFrom": ["ou_2"], "groupPolicy": "open", "groups": {"*": {"enabled": true}},
      "requireMention": false}},
    "plugins": {"allow": ["other", 7, "openclaw-lark"],
                "entries": {"feishu": {"enabled": false}, "openclaw-lark": {"enabled": true},
                            "x": {}}}
  })"));

  write_config(R"({"channels":{"feishu":{"dmPolicy":null}},"plugins":{"allow":"feishu"}})");
  ASSERT_EQ(configure("a", "b", "feishu")["ok"], true);
  json written = config();
  // A key present with null counts as set and stays null, while the absent groupPolicy gets its
  // default.
  EXPECT_TRUE(written["channels"]["feishu"]["dmPolicy"].is_null());
  EXPECT_EQ(written["channels"]["feishu"]["groupPolicy"], "open");
  // An allow value that is not a list is replaced by a new list instead of being converted.
  EXPECT_EQ(written["plugins"]["allow"], json({"openclaw-lark"}));
}

TEST_F(FeishuConfigTest, AFileThatIsNotJsonIsLeftAsItWas) {
  // The bytes before the braces are a UTF-8 byte order mark. The write is refused although
  // nlohmann's parser by itself would skip the mark.
  write_config("\xEF\xBB\xBF{}");
  EXPECT_EQ(configure("a", "b", "feishu"),
            json({{"ok", false}, {"error", "openclaw.json 无法解析为 JSON，已中止写入"}}));
  EXPECT_EQ(read_config(), "\xEF\xBB\xBF{}");
  EXPECT_TRUE(channel_copies().empty());
}

}  // namespace
}  // namespace tolvane::channels
