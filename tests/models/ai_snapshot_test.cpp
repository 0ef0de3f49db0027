/*
 * Checks the single answer that sums up models, providers and environment for the page. The
 * fixture tests write the config and the agent's models.json, then run the command through
 * snapshot(). BuildAiSnapshot passes the three parts in directly, to reach shapes and failures
 * that are awkward to produce with files.
 */
#include "models/ai_snapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "models/models_home.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

class AiSnapshotTest : public testing::ModelsHomeTest {
 protected:
  json snapshot() { return call("read_open_claw_ai_snapshot"); }
};

TEST_F(AiSnapshotTest, NothingConfigured) {
  // With the whole folder gone the answer is still ok and has every member, each with an empty
  // value or default.
  fs::remove_all(openclaw_dir());
  EXPECT_EQ(snapshot(), json::parse(R"({"ok":true,"defaultAgentId":"main","providers":{},"model":{},
    "models":{},"primaryModel":"","fallbacks":[],"modelRefs":[],"imageGenerationModel":"","envVars":{}})"));
}

TEST_F(AiSnapshotTest, GathersRefsFromEveryPlace) {
  write_config(R"({
    "agents":{"defaults":{
      "model":{"primary":"  only/primary ","fallbacks":[" f/1 ", "", 7, "f/1", "  "]},
      "models":{" cat/a ":{"alias":"A"},"   ":{}},
      "imageGenerationModel":{"primary":" img/x "}}},
    "env":{"FLAT":"short","vars":{"K":"v","N":3}},
    "models":{"providers":{"obj":{"models":{" m2 ":{}," ":{}}}}}})");
  write_file(models_path(), R"({"providers":{
    "arr":{"apiKey":"secret-value","models":[{"id":" m1 "},{"id":""},{"name":"no id"},"x"]},
    "empty":{}}})");

  json answer = snapshot();
  EXPECT_EQ(answer["primaryModel"], "only/primary");
  EXPECT_EQ(answer["model"]["primary"], "  only/primary ");
  // Blank and non-text entries are left out, but the repeated "f/1" stays; only modelRefs below
  // removes duplicates.
  EXPECT_EQ(answer["fallbacks"], json::parse(R"(["f/1","f/1"])"));
  // Gathered from both files, trimmed and sorted. The image model is not among them.
  EXPECT_EQ(answer["modelRefs"],
            json::parse(R"(["arr/m1","cat/a","f/1","obj/m2","only/primary"])"));
  // Only env.vars is reported, so FLAT is absent. Text is masked, the number is not.
  EXPECT_EQ(answer["envVars"], json::parse(R"({"K":"****","N":3})"));
  EXPECT_EQ(answer["imageGenerationModel"], "img/x");
  EXPECT_EQ(answer["providers"]["arr"]["apiKey"], "secr****");
  EXPECT_EQ(answer["defaultAgentId"], "main");
}

TEST_F(AiSnapshotTest, TheFirstFailingPartAnswers) {
  write_config("{not json");
  EXPECT_EQ(
      snapshot(),
      json::parse(R"({"ok":false,"error":"openclaw.json 不是合法 JSON，请用编辑器修正后再试"})"));

  // The config is mended first, so the next error can come only from models.json.
  write_config("{}");
  write_file(models_path(), "[");
  EXPECT_TRUE(snapshot()["error"].get<std::string>().starts_with("读取代理 models.json 失败："));
}

TEST(BuildAiSnapshot, ImageModelAsTextAndAReaderFailure) {
  json view = {{"ok", true}, {"providers", json::object()}, {"defaultAgentId", " spaced "}};
  json reader = {{"ok", true}, {"model", "text"}, {"models", json::array()}};
  json config = {{"agents", {{"defaults", {{"imageGenerationModel", " i/t "}}}}}};
  json answer = build_ai_snapshot(view, reader, config);
  // The view's agent id is passed on as it is, while the image model is trimmed.
  EXPECT_EQ(answer["defaultAgentId"], " spaced ");
  // A model or models part of the wrong type becomes an empty object, not an error.
  EXPECT_EQ(answer["model"], json::object());
  EXPECT_EQ(answer["models"], json::object());
  EXPECT_EQ(answer["imageGenerationModel"], "i/t");

  json failed = {{"ok", false}, {"error", "e"}};
  // A failed part is returned whole, in place of the snapshot.
  EXPECT_EQ(build_ai_snapshot(view, failed, config), failed);
}

}  // namespace
}  // namespace tolvane::models
