#include "models/providers_patch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "providers_patch_fixture.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

TEST(ProviderId, LowerCaseGroupsJoinedBySingleHyphens) {
  for (const char* good : {"a", "deepseek", "x1", "open-ai", "a-b-c9"}) {
    EXPECT_TRUE(is_valid_provider_id(good)) << good;
  }
  for (const char* bad : {"", "-a", "a-", "a--b", "Ab", "a_b", "a.b", "a b", "中"}) {
    EXPECT_FALSE(is_valid_provider_id(bad)) << bad;
  }
}

TEST_F(ProvidersPatchTest, BadPayloadsAndIdsTouchNoFile) {
  write_config("{broken");
  for (json payload : {json(nullptr), json::object(), json{{"patch", json::array()}},
                       json{{"patch", "x"}}, json{{"patch", nullptr}}}) {
    EXPECT_EQ(call("write_open_claw_providers_patch", {{"payload", payload}}),
              json::parse(R"({"ok":false,"error":"patch 无效"})"));
  }
  EXPECT_EQ(patch({{"good", nullptr}, {"b_ad", nullptr}, {"Bad", nullptr}, {"", nullptr}}),
            (json{{"ok", false},
                  {"error",
                   "provider 名称「」不合法，请用小写字母、数字与连字符（如 deepseek、xiaomi）"}}));
  EXPECT_EQ(patch({{"a--b", nullptr}, {"z.z", nullptr}})["error"],
            "provider 名称「a--b」不合法，请用小写字母、数字与连字符（如 deepseek、xiaomi）");
  EXPECT_EQ(read_config(), "{broken");
  EXPECT_EQ(other_files(), std::vector<std::string>{});
}

TEST_F(ProvidersPatchTest, AddsAProviderAcrossTheThreeFiles) {
  write_config(
      R"({"models":{"providers":{"deepseek":{"baseUrl":"http://old"}}},"gateway":{"port":1}})");
  json answer = patch(json::parse(R"({"deepseek":{"baseUrl":"https://api.deepseek.com",
    "api":"openai-completions","apiKey":" sk-abc ","models":{"deepseek-chat":{"name":"Chat"}}}})"));

  EXPECT_EQ(
      answer,
      (json{{"ok", true}, {"defaultAgentId", "main"}, {"backupPath", only_copy(config_path())}}));
  EXPECT_EQ(read_file(models_path()), R"({
  "providers": {
    "deepseek": {
      "api": "openai-completions",
      "apiKey": " sk-abc ",
      "baseUrl": "https://api.deepseek.com",
      "models": [
        {
          "id": "deepseek-chat",
          "name": "Chat"
        }
      ]
    }
  }
}
)");
  EXPECT_EQ(read_file(auth_path()), R"({
  "profiles": {
    "deepseek:default": {
      "key": "sk-abc",
      "provider": "deepseek",
      "type": "api_key"
    }
  },
  "usageStats": {},
  "version": 1
}
)");
  EXPECT_EQ(read_config(), R"({
  "auth": {
    "profiles": {
      "deepseek:default": {
        "mode": "api_key",
        "provider": "deepseek"
      }
    }
  },
  "gateway": {
    "port": 1
  },
  "models": {
    "providers": {}
  }
}
)");
  EXPECT_EQ(launch_log().find("sk-abc"), std::string::npos);
}

TEST_F(ProvidersPatchTest, RepeatingAPatchRewritesOnlyModelsJson) {
  write_config("{}");
  json p = {{"p", {{"apiKey", "k-1"}, {"models", {{"m", json::object()}}}}}};
  ASSERT_EQ(patch(p)["ok"], true);
  const std::string auth_before = read_file(auth_path());
  const std::string config_before = read_config();

  json again = patch(p);
  EXPECT_EQ(again["ok"], true);
  EXPECT_TRUE(again.contains("backupPath"));
  EXPECT_TRUE(again.contains("agentModelsBackupPath"));
  EXPECT_FALSE(again.contains("authProfilesBackupPath"));
  EXPECT_EQ(read_file(auth_path()), auth_before);
  EXPECT_EQ(read_config(), config_before);
  EXPECT_EQ(copies_of(config_path()).size(), 2u);
  EXPECT_EQ(copies_of(models_path()).size(), 1u);
}

TEST_F(ProvidersPatchTest, EmptyPatchWithAndWithoutFiles) {
  fs::remove_all(openclaw_dir());
  EXPECT_EQ(patch(json::object()), json::parse(R"({"ok":true,"defaultAgentId":"main"})"));
  EXPECT_EQ(read_file(models_path()), "{\n  \"providers\": {}\n}\n");
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_FALSE(fs::exists(auth_path()));

  write_config(R"({"agents":{"list":[{"id":"w"}]}})");
  write_file(models_path("w"), R"({"other":1})");
  json answer = patch(json::object());
  EXPECT_EQ(answer, (json{{"ok", true},
                          {"defaultAgentId", "w"},
                          {"backupPath", only_copy(config_path())},
                          {"agentModelsBackupPath", only_copy(models_path("w"))}}));
  EXPECT_EQ(read_file(models_path("w")), "{\n  \"other\": 1,\n  \"providers\": {}\n}\n");
}

TEST_F(ProvidersPatchTest, WithoutOpenclawJsonItIsNeverCreated) {
  fs::remove(config_path());
  json answer = patch({{"ollama", {{"baseUrl", "http://127.0.0.1:11434"}}}});
  EXPECT_EQ(answer, json::parse(R"({"ok":true,"defaultAgentId":"main"})"));
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_EQ(parsed(auth_path())["profiles"]["ollama:default"]["key"], "ollama-local");
}

TEST_F(ProvidersPatchTest, NullRemovesTheProviderEverywhere) {
  write_config(R"({"auth":{"profiles":{"p:default":{"provider":"p","mode":"oauth"}}},
    "models":{"providers":{"p":{},"q":{"keep":1}}}})");
  write_file(models_path(), R"({"providers":{"p":{"apiKey":"k"},"r":{"models":"bad"}}})");
  write_file(
      auth_path(),
      R"({"version":1,"profiles":{"p:default":{"type":"oauth"}},"order":{"p":["p:default"]}})");
  json answer = patch({{"p", nullptr}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_TRUE(answer.contains("authProfilesBackupPath"));
  EXPECT_EQ(parsed(models_path()), json::parse(R"({"providers":{"r":{"models":[]}}})"));
  EXPECT_EQ(parsed(auth_path()),
            json::parse(R"({"version":1,"profiles":{},"order":{"p":["p:default"]}})"));
  EXPECT_EQ(json::parse(read_config()),
            json::parse(R"({"auth":{"profiles":{}},"models":{"providers":{"q":{"keep":1}}}})"));
}

TEST_F(ProvidersPatchTest, MarkerKeysAndKeylessPatchesDropApiKeyProfilesOnly) {
  write_config(R"({"auth":{"profiles":{"a:default":{"provider":"a","mode":"api_key"},
    "b:default":{"provider":"b","mode":"oauth"}}}})");
  write_file(auth_path(), R"({"profiles":{"a:default":{"type":"api_key","key":"old"},
    "b:default":{"type":"oauth","access":"t"}}})");
  ASSERT_EQ(patch({{"a", {{"apiKey", " Custom-Local "}}}, {"b", {{"api", "x"}}}})["ok"], true);
  EXPECT_EQ(parsed(auth_path())["profiles"],
            json::parse(R"({"b:default":{"type":"oauth","access":"t"}})"));
  EXPECT_EQ(json::parse(read_config())["auth"]["profiles"],
            json::parse(R"({"b:default":{"provider":"b","mode":"oauth"}})"));
  EXPECT_EQ(parsed(models_path())["providers"]["a"]["apiKey"], " Custom-Local ");
}

// The web UI shows keys masked and may send the masked form back with other changes.
TEST_F(ProvidersPatchTest, AMaskedKeySentBackKeepsTheStoredKey) {
  write_config("{}");
  write_file(models_path(), R"({"providers":{"inmodels":{"apiKey":"sk-models-1"},"inauth":{}}})");
  write_file(auth_path(),
             R"({"profiles":{"inauth:default":{"type":"api_key","key":"sk-auth-1"}}})");
  json view = call("read_open_claw_providers")["providers"];
  ASSERT_EQ(view["inmodels"]["apiKey"], "sk-m****");
  ASSERT_EQ(view["inauth"]["apiKey"], "sk-a****");

  ASSERT_EQ(patch({{"inmodels", {{"apiKey", "sk-m****"}, {"api", "x"}}},
                   {"inauth", {{"apiKey", "sk-a****"}}}})["ok"],
            true);
  EXPECT_EQ(parsed(models_path())["providers"]["inmodels"]["apiKey"], "sk-models-1");
  EXPECT_EQ(parsed(auth_path())["profiles"]["inmodels:default"]["key"], "sk-models-1");
  EXPECT_EQ(parsed(auth_path())["profiles"]["inauth:default"]["key"], "sk-auth-1");

  ASSERT_EQ(patch({{"inmodels", {{"apiKey", "sk-new-2"}}}})["ok"], true);
  EXPECT_EQ(parsed(auth_path())["profiles"]["inmodels:default"]["key"], "sk-new-2");
}

// The image screen sends a stored entry back whole, its masked headers included.
TEST_F(ProvidersPatchTest, MaskedHeadersSentBackKeepTheStoredValues) {
  write_config("{}");
  const json headers = {{"Authorization", "Bearer sk-head-1"}, {"X-Trace", "on"}, {"Empty", ""}};
  write_file(models_path(),
             json({{"providers", {{"p", {{"baseUrl", "u"}, {"headers", headers}}}}}}).dump());
  const json shown = call("read_open_claw_providers")["providers"]["p"];
  ASSERT_EQ(shown["headers"],
            json({{"Authorization", "Bear****"}, {"X-Trace", "****"}, {"Empty", ""}}));

  ASSERT_EQ(patch({{"p", shown}})["ok"], true);
  EXPECT_EQ(parsed(models_path())["providers"]["p"]["headers"], headers);

  ASSERT_EQ(
      patch(
          {{"p", {{"headers", {{"Authorization", "Bearer sk-new"}, {"X-Trace", "****"}}}}}})["ok"],
      true);
  EXPECT_EQ(parsed(models_path())["providers"]["p"]["headers"],
            json({{"Authorization", "Bearer sk-new"}, {"X-Trace", "on"}}));
}

}  // namespace
}  // namespace tolvane::models
