#include "models/providers_view.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "models/models_home.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

class ProvidersViewTest : public testing::ModelsHomeTest {
 protected:
  json view() { return call("read_open_claw_providers"); }
};

TEST(MaskApiKey, FourBytesThenStarsNeverSplittingACharacter) {
  struct Case {
    std::string key;
    std::string masked;
  };
  const Case cases[] = {
      {"", "****"},           {"abcd", "****"},
      {"abcde", "abcd****"},  {"sk-123456", "sk-1****"},
      {"中文密钥", "中****"}, {"ab中", "ab****"},
      {"a中bc", "a中****"},   {"\xF0\x9F\x94\x91key", "\xF0\x9F\x94\x91****"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_api_key(c.key), c.masked) << c.key;
}

TEST(MergeProviderViews, AgentWinsAndModelObjectsMergeById) {
  json configured = json::parse(R"({
    "both": {"api": "c", "baseUrl": "u", "models": {"m1": {"n": "c1"}, "m2": {"n": "c2"}}},
    "arr": {"models": {"x": {}}},
    "conf": "text"})");
  json agent = json::parse(R"({
    "both": {"api": "a", "models": {"m2": {"other": 1}, "m3": {}}},
    "arr": {"models": [{"id": "y"}]},
    "agent": 5})");
  EXPECT_EQ(merge_provider_views(configured, agent), json::parse(R"({
    "both": {"api": "a", "baseUrl": "u", "models": {"m1": {"n": "c1"}, "m2": {"other": 1}, "m3": {}}},
    "arr": {"models": [{"id": "y"}]},
    "conf": {},
    "agent": {}})"));
}

TEST_F(ProvidersViewTest, NoFilesGiveMainAndNothing) {
  fs::remove_all(openclaw_dir());
  EXPECT_EQ(view(), json::parse(R"({"ok":true,"providers":{},"defaultAgentId":"main"})"));
}

TEST_F(ProvidersViewTest, MergesBothFilesOfTheDefaultAgentFillsAndMasksKeys) {
  write_config(R"({"agents":{"list":[{"id":"other"},{"id":" work ","default":true}]},
    "models":{"providers":{"conf":{"apiKey":"conf-key-1"},"both":{"apiKey":"  ","baseUrl":"c"}}}})");
  write_file(models_path("work"), R"({"providers":{"agent":{"apiKey":"abc"},"both":{"api":"x"},
    "oauth":{"apiKey":""},"none":{}}})");
  write_file(auth_path("work"), R"({"profiles":{
    "both:default":{"type":"api_key","key":" stored-key "},
    "oauth:default":{"type":"oauth","mode":"api_key","key":"mode-key"},
    "none:default":{"type":"oauth","key":"token"},
    "ghost:default":{"type":"api_key","key":"ghost-key"}}})");

  EXPECT_EQ(view(), json::parse(R"({"ok":true,"defaultAgentId":"work","providers":{
    "agent":{"apiKey":"****"},
    "both":{"apiKey":" sto****","baseUrl":"c","api":"x"},
    "conf":{"apiKey":"conf****"},
    "none":{},
    "oauth":{"apiKey":"mode****"}}})"));
}

TEST_F(ProvidersViewTest, BrokenFilesAndTheirTexts) {
  write_config("{\"models\":");
  EXPECT_EQ(
      view(),
      json::parse(R"({"ok":false,"error":"openclaw.json 不是合法 JSON，请用编辑器修正后再试"})"));

  write_config("{}");
  write_file(models_path(), "{\"providers\": }");
  json broken = view();
  EXPECT_EQ(broken["ok"], false);
  EXPECT_TRUE(broken["error"].get<std::string>().starts_with(
      "读取代理 models.json 失败：[json.exception.parse_error"))
      << broken["error"];

  write_file(models_path(), R"({"providers":{"p":{"apiKey":""}}})");
  write_file(auth_path(), "{not json");
  EXPECT_EQ(
      view(),
      json::parse(R"({"ok":true,"defaultAgentId":"main","providers":{"p":{"apiKey":"****"}}})"));
}

TEST_F(ProvidersViewTest, UnsafeOrSymlinkedAgentFoldersAreRefused) {
  write_config(R"({"agents":{"list":[{"id":"../escape","default":true}]}})");
  EXPECT_EQ(view(), json::parse(R"({"ok":false,"error":"无效的 agent id"})"));

  const fs::path elsewhere = root_ / "elsewhere";
  write_file(elsewhere / "agent" / "models.json", R"({"providers":{"p":{"apiKey":"secret-1"}}})");
  fs::create_directories(openclaw_dir() / "agents");
  fs::create_directory_symlink(elsewhere, openclaw_dir() / "agents" / "main");
  write_config("{}");
  EXPECT_EQ(view(), (json{{"ok", false},
                          {"error", "拒绝使用符号链接的代理路径：" +
                                        (openclaw_dir() / "agents" / "main").string()}}));
}

}  // namespace
}  // namespace tolvane::models
