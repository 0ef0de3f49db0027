// The files the model and provider writers leave are read by the pinned gateway's own tool: its
// schema check accepts `openclaw.json`, and its model list shows the provider that lives only in
// the agent's `models.json` with the key from `auth-profiles.json`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "models/model_config.hpp"
#include "models/models_home.hpp"
#include "models/providers_patch.hpp"
#include "support/pinned_openclaw.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::run_pinned_openclaw;
using testing::ToolRun;

class RealGatewayFilesTest : public testing::ModelsHomeTest {
 protected:
  void SetUp() override {
    if (!testing::pinned_openclaw_present()) {
      GTEST_SKIP() << "the pinned gateway is not installed in .cache/gateway";
    }
    ModelsHomeTest::SetUp();
  }
};

TEST_F(RealGatewayFilesTest, TheGatewaysToolAcceptsWhatTheWritersLeave) {
  write_config(R"({"gateway":{"mode":"local","port":18789},"update":{"checkOnStart":false}})");
  json patched = write_providers_patch(json::parse(R"({"patch":{"fake":{
      "baseUrl":"http://127.0.0.1:9/v1","api":"openai-completions","apiKey":" sk-fake-123 ",
      "models":{"fake-one":{"name":"Fake One"},"fake-two":{"name":"Fake Two"}}}}})"));
  ASSERT_EQ(patched["ok"], true) << patched;
  json model = write_model_config(json::parse(
      R"({"model":{"primary":"fake/fake-one","fallbacks":["fake/fake-two"]},
          "models":{"fake/fake-one":{},"fake/fake-two":{"alias":"two"}}})"));
  ASSERT_EQ(model["ok"], true) << model;
  ASSERT_EQ(write_env({{"patch", {{"FAKE_IMAGE_KEY", "v"}}}})["ok"], true);

  ToolRun validate = run_pinned_openclaw(root_ / "home", "config validate");
  EXPECT_EQ(validate.status, 0) << validate.output;

  ToolRun list = run_pinned_openclaw(root_ / "home", "models list --json");
  EXPECT_EQ(list.status, 0) << list.output;
  const size_t start = list.output.find('{');
  ASSERT_NE(start, std::string::npos) << list.output;
  json listed = json::parse(list.output.substr(start), nullptr, false);
  ASSERT_TRUE(listed.is_object()) << list.output;
  std::vector<std::string> usable;
  for (const json& entry : listed.value("models", json::array())) {
    // `available` says the tool found the key for the provider.
    if (entry.value("available", false) && !entry.value("missing", true)) {
      usable.push_back(entry.value("key", ""));
    }
  }
  EXPECT_EQ(usable, (std::vector<std::string>{"fake/fake-one", "fake/fake-two"})) << list.output;
  EXPECT_EQ(list.output.find("sk-fake-123"), std::string::npos) << list.output;
}

}  // namespace
}  // namespace tolvane::models
