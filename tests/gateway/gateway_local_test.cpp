/*
 * These tests drive the stored record of local gateway settings through its patch function, its
 * filtered view, the read and write commands and the reader that takes a token from the gateway's
 * own configuration. A typical test seeds the record with store(), applies one change and compares
 * the complete result of stored(), so a member that appears or vanishes unexpectedly fails it as
 * well. The record lives in a row of the key-value database, which some tests read or rewrite in
 * raw form to see what was really saved. Inside loops the record is seeded again where a case
 * would otherwise see its predecessor's result.
 */
#include "gateway/gateway_local.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/text.hpp"
#include "core/kv_store.hpp"
#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/gateway_home.hpp"

namespace tolvane {
namespace {

using nlohmann::json;

class GatewayLocalTest : public tolvane::testing::GatewayHomeTest {
 protected:
  // A failed ASSERT leaves just this helper, not the calling test, which then goes on with the
  // record as it was.
  void store(const json& record) { ASSERT_TRUE(write_gateway_local_merged(record).ok()); }

  // A failed read is recorded and returned as JSON null, so the caller's comparison fails normally
  // instead of dereferencing an error result.
  json stored() {
    auto record = read_gateway_local_merged();
    EXPECT_TRUE(record.ok()) << record.message();
    return record.ok() ? *record : json();
  }

  // Asks for the raw row instead of the decoded record, so a deleted row can be told from one that
  // holds an empty object.
  bool row_exists() {
    auto db = open_kv_db();
    EXPECT_TRUE(db.ok());
    auto raw = kv_read_raw(*db, kGatewayLocalMergedKey);
    EXPECT_TRUE(raw.ok());
    return raw.ok() && raw->has_value();
  }

  Result<json> call(std::string_view command, const json& payload) {
    return testing::call_command(command, payload, app_);
  }

  tolvane::testing::FakeApp app_;
};

TEST(GatewayLocalView, KeepsOnlyTheSixMembersInTheirStoredForm) {
  // Text is trimmed and left out when blank, so the token disappears. A value of the wrong type is
  // left out, not converted: neither the number 42 nor the string "true" reaches the view.
  json stored = {
      {"url", "  ws://127.0.0.1:18789 "},
      {"token", "   "},
      {"password", 42},
      {"openclawExecutable", "\t/usr/bin/openclaw\n"},
      {"autoStartOpenClaw", false},
      {"stopManagedGatewayOnQuit", "true"},
      {"extra", "kept but hidden"},
  };
  EXPECT_EQ(gateway_local_view(stored), (json{{"url", "ws://127.0.0.1:18789"},
                                              {"openclawExecutable", "/usr/bin/openclaw"},
                                              {"autoStartOpenClaw", false}}));
  EXPECT_EQ(gateway_local_view(json::array()), json::object());
}

TEST_F(GatewayLocalTest, PatchThatIsNotAnObjectIsRefusedAndWritesNothing) {
  store({{"url", "ws://a"}});
  for (const json& data : {json(nullptr), json::array({1}), json("text"), json(3)}) {
    EXPECT_EQ(apply_gateway_local_patch(data).message(), "参数无效") << data;
    EXPECT_EQ(stored(), (json{{"url", "ws://a"}}));
  }
}

TEST_F(GatewayLocalTest, TextMembersAreTrimmedRemovedOrLeftAlone) {
  // For these text members null means "leave alone" and blank text means "remove": the token t0
  // stays, the password goes, and the url is stored trimmed. The member "other" shows that the
  // patch merges into the record and does not replace it.
  store({{"url", "ws://old"}, {"token", "t0"}, {"password", "p0"}, {"other", 1}});
  ASSERT_TRUE(apply_gateway_local_patch(
                  {{"url", "  ws://127.0.0.1:18789  "}, {"token", nullptr}, {"password", ""}})
                  .ok());
  EXPECT_EQ(stored(), (json{{"url", "ws://127.0.0.1:18789"}, {"token", "t0"}, {"other", 1}}));

  // A token of one space counts as blank and is removed, while a url of the wrong type leaves the
  // stored address as it was.
  ASSERT_TRUE(apply_gateway_local_patch({{"token", " "}, {"url", 5}}).ok());
  EXPECT_EQ(stored(), (json{{"url", "ws://127.0.0.1:18789"}, {"other", 1}}));
}

TEST_F(GatewayLocalTest, SwitchesStoreOnlyABooleanTrueAsTrue) {
  struct Case {
    json value;
    bool stored;
  };
  const std::vector<Case> cases = {
      {true, true}, {false, false}, {"false", false}, {"true", false}, {nullptr, false}, {1, false},
  };
  for (const auto& c : cases) {
    // Both switches start at the opposite of the expected value, so a patch that ignored the
    // member would fail the case. Unlike the text members, a null here is not skipped: it stores
    // false over the seeded true.
    store({{"autoStartOpenClaw", !c.stored}, {"stopManagedGatewayOnQuit", !c.stored}});
    ASSERT_TRUE(apply_gateway_local_patch(
                    {{"autoStartOpenClaw", c.value}, {"stopManagedGatewayOnQuit", c.value}})
                    .ok());
    EXPECT_EQ(stored(),
              (json{{"autoStartOpenClaw", c.stored}, {"stopManagedGatewayOnQuit", c.stored}}))
        << c.value;
  }
}

TEST_F(GatewayLocalTest, ExecutablePathIsCheckedBeforeItIsStored) {
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  };
  // The length limit counts bytes, not characters: 1366 characters of three UTF-8 bytes each make
  // 4098 bytes, just over the 4096 that are still accepted.
  std::string chinese;
  for (int i = 0; i < 1366; ++i) chinese += "中";
  // With several forbidden characters, the one reported is not simply the first in the text:
  // "/a>b|c" names '|' although '>' stands before it, and "/a\rb\nc" names the line feed. The
  // order in which characters are checked is therefore part of the expected message.
  const std::vector<Case> cases = {
      {"  /opt/openclaw/bin/openclaw  ", ""},
      {"/" + std::string(4095, 'x'), ""},
      {"/" + std::string(4096, 'x'), "可执行文件路径过长"},
      {chinese, "可执行文件路径过长"},
      {"/a>b|c", "可执行文件路径包含非法字符 '|'"},
      {"/a;b", "可执行文件路径包含非法字符 ';'"},
      {"/a`b", "可执行文件路径包含非法字符 '`'"},
      {"/a$b<c", "可执行文件路径包含非法字符 '$'"},
      {"/a<b", "可执行文件路径包含非法字符 '<'"},
      {"/a\rb\nc", "可执行文件路径包含非法字符 '\n'"},
      {"/a\rb", "可执行文件路径包含非法字符 '\r'"},
  };
  for (const auto& c : cases) {
    store({{"openclawExecutable", "/before"}});
    // The valid url travels with the path so that a refused path also shows that no other part of
    // the patch was saved.
    auto applied = apply_gateway_local_patch({{"openclawExecutable", c.path}, {"url", "ws://x"}});
    if (c.error.empty()) {
      ASSERT_TRUE(applied.ok()) << applied.message();
      EXPECT_EQ(stored()["openclawExecutable"], std::string(trim_unicode(c.path)));
    } else {
      EXPECT_EQ(applied.message(), c.error) << c.path.substr(0, 20);
      EXPECT_EQ(stored(), (json{{"openclawExecutable", "/before"}})) << "nothing written";
    }
  }
}

TEST_F(GatewayLocalTest, ExecutablePathThatIsBlankOrNotATextIsRemoved) {
  // Null and a number remove the path, whereas the same values leave url or token untouched.
  for (const json& value : {json(""), json("  "), json(nullptr), json(7)}) {
    store({{"openclawExecutable", "/before"}, {"url", "ws://x"}});
    ASSERT_TRUE(apply_gateway_local_patch({{"openclawExecutable", value}}).ok());
    EXPECT_EQ(stored(), (json{{"url", "ws://x"}})) << value;
  }
}

TEST_F(GatewayLocalTest, OtherMembersSurviveAndAnEmptyRecordDeletesTheRow) {
  // A member the patch function does not know is dropped when it comes in the patch but kept when
  // it is already stored.
  store({{"url", "ws://x"}, {"legacy", {1, 2}}});
  ASSERT_TRUE(apply_gateway_local_patch({{"unknown", "ignored"}}).ok());
  EXPECT_EQ(stored(), (json{{"url", "ws://x"}, {"legacy", {1, 2}}}));

  // Removing the last member leaves nothing to keep, so the row itself must go.
  store({{"url", "ws://x"}});
  ASSERT_TRUE(apply_gateway_local_patch({{"url", ""}}).ok());
  EXPECT_FALSE(row_exists());
}

struct TokenCase {
  const char* config;
  std::optional<std::string> token;
};

TEST_F(GatewayLocalTest, GatewayTokenIsTakenOnlyInTokenMode) {
  // A mode that is missing, blank or not a string counts as token mode. A string mode is trimmed
  // but compared with case, so " token " matches and "Token" does not. A leading byte order mark
  // or truncated JSON yields no token instead of an error.
  const std::vector<TokenCase> cases = {
      {R"({"gateway": {"auth": {"token": "abc"}}})", "abc"},
      {R"({"gateway": {"auth": {"mode": " token ", "token": "  abc  "}}})", "abc"},
      {R"({"gateway": {"auth": {"mode": "", "token": "abc"}}})", "abc"},
      {R"({"gateway": {"auth": {"mode": 3, "token": "abc"}}})", "abc"},
      {R"({"gateway": {"auth": {"mode": "password", "token": "abc"}}})", std::nullopt},
      {R"({"gateway": {"auth": {"mode": "Token", "token": "abc"}}})", std::nullopt},
      {R"({"gateway": {"auth": {"mode": "none", "token": "abc"}}})", std::nullopt},
      {R"({"gateway": {"auth": {"token": "   "}}})", std::nullopt},
      {R"({"gateway": {"auth": {"token": 5}}})", std::nullopt},
      {R"({"gateway": {"auth": "token"}})", std::nullopt},
      {R"({"gateway": []})", std::nullopt},
      {R"([1])", std::nullopt},
      {"\xEF\xBB\xBF{\"gateway\": {\"auth\": {\"token\": \"abc\"}}}", std::nullopt},
      {R"({"gateway": {"auth": {"token": "abc"})", std::nullopt},
  };
  for (const auto& c : cases) {
    write_config(c.config);
    EXPECT_EQ(read_gateway_auth_token(), c.token) << c.config;
  }
  // A missing configuration file gives the same answer as one without a usable token.
  std::filesystem::remove(config_path());
  EXPECT_EQ(read_gateway_auth_token(), std::nullopt);
}

TEST_F(GatewayLocalTest, ReadCommandFillsABlankTokenFromTheGateway) {
  // The configuration also holds a password, and the expected view lacks it: only the token is
  // borrowed from the gateway.
  write_config(R"({"gateway": {"auth": {"token": "from-gateway", "password": "pw"}}})");
  store({{"token", "  "}, {"url", "ws://x"}, {"hidden", true}});
  auto view = call("read_gateway_local_config", json::object());
  ASSERT_TRUE(view.ok()) << view.message();
  EXPECT_EQ(*view, (json{{"url", "ws://x"}, {"token", "from-gateway"}}));

  // A stored token that is not blank wins over the gateway's.
  store({{"token", "mine"}});
  EXPECT_EQ(*call("read_gateway_local_config", json::object()), (json{{"token", "mine"}}));

  write_config(R"({"gateway": {"auth": {"mode": "password", "token": "t", "password": "pw"}}})");
  store(json::object());
  EXPECT_EQ(*call("read_gateway_local_config", json::object()), json::object());
}

TEST_F(GatewayLocalTest, WriteCommandAnswersOkOrRejects) {
  auto written = call("write_gateway_local_config", {{"data", {{"url", " ws://y "}}}});
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_EQ(*written, (json{{"ok", true}}));
  EXPECT_EQ(stored(), (json{{"url", "ws://y"}}));

  // The command passes on the patch function's messages unchanged.
  EXPECT_EQ(call("write_gateway_local_config", {{"data", "x"}}).message(), "参数无效");
  EXPECT_EQ(
      call("write_gateway_local_config", {{"data", {{"openclawExecutable", "a$"}}}}).message(),
      "可执行文件路径包含非法字符 '$'");
}

TEST_F(GatewayLocalTest, SecretsThatCannotBeOpenedNowAreNeverWrittenAway) {
  store({{"url", "ws://a"}, {"token", "TOKEN-1234"}, {"password", "PASS-5678"}});
  auto db = open_kv_db();
  ASSERT_TRUE(db.ok());
  // The raw row text is kept so that the refused write can be checked for leaving it exactly as it
  // was, sealed values included.
  const auto before = *kv_read_raw(*db, kGatewayLocalMergedKey);
  const std::string key_file = (*kv_data_dir() / "secret.key").string();

  // A key file that is there but unusable for now (restored with group read) refuses the write.
  ASSERT_EQ(::chmod(key_file.c_str(), 0640), 0);
  EXPECT_EQ(stored(), (json{{"url", "ws://a"}})) << "the view never shows what did not open";
  // The patch names no secret and is still refused. Saving would rewrite the record from a view in
  // which token and password are missing, and so lose both.
  auto refused = call("write_gateway_local_config", {{"data", {{"autoStartOpenClaw", false}}}});
  EXPECT_NE(refused.message().find("secret key file"), std::string::npos) << refused.message();
  EXPECT_EQ(*kv_read_raw(*db, kGatewayLocalMergedKey), before);

  // With owner-only permission restored, both secrets open again, which proves the row survived
  // the refusal.
  ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
  EXPECT_EQ(stored(),
            (json{{"url", "ws://a"}, {"token", "TOKEN-1234"}, {"password", "PASS-5678"}}));

  // Under a key that was read, a value that fails authentication is dropped as before.
  auto raw = json::parse(*before);
  // The password's sealed text is put in the token's place. It must fail to open there while the
  // password itself still opens, so a sealed value is tied to its own member.
  raw["token"] = raw["password"];
  ASSERT_TRUE(kv_write_raw(*db, kGatewayLocalMergedKey, raw.dump()).ok());
  // This time the write goes through: the token that did not open is gone from the result and the
  // other members remain.
  ASSERT_TRUE(apply_gateway_local_patch({{"autoStartOpenClaw", true}}).ok());
  EXPECT_EQ(stored(),
            (json{{"url", "ws://a"}, {"password", "PASS-5678"}, {"autoStartOpenClaw", true}}));
}

}  // namespace
}  // namespace tolvane
