// The files the model and provider writers leave are read by the pinned gateway's own tool: its
// schema check accepts `openclaw.json`, and its model list shows the provider that lives only in
// the agent's `models.json` with the key from `auth-profiles.json`.
#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "models/model_config.hpp"
#include "models/models_home.hpp"
#include "models/providers_patch.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kGatewayScript =
    fs::path(TOLVANE_SOURCE_DIR) / ".cache/gateway/node_modules/openclaw/openclaw.mjs";
const fs::path kNode = fs::path(TOLVANE_SOURCE_DIR) / "tools/node/bin/node";

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs the gateway's tool with fixed arguments (no outside input reaches the command line).
ToolRun run_tool(const fs::path& home, const std::string& arguments) {
  const std::string command =
      "HOME='" + home.string() +
      "' OPENCLAW_DISABLE_BONJOUR=1 DO_NOT_TRACK=1 OPENCLAW_NO_AUTO_UPDATE=1 '" + kNode.string() +
      "' '" + kGatewayScript.string() + "' " + arguments + " 2>&1 </dev/null";
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    run.output.append(buffer.data(), n);
  run.status = ::pclose(pipe);
  return run;
}

class RealGatewayFilesTest : public testing::ModelsHomeTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kGatewayScript) || !fs::exists(kNode)) {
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

  ToolRun validate = run_tool(root_ / "home", "config validate");
  EXPECT_EQ(validate.status, 0) << validate.output;

  ToolRun list = run_tool(root_ / "home", "models list --json");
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
