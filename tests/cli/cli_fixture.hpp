#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/kv_store.hpp"
#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane::testing {

// A scratch HOME whose stored settings name the fake tool, and calls by command name.
class CliCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", fake_.executable().string()}}));
  }

  // The call's answer; a rejected call fails the test.
  nlohmann::json call(std::string_view name, const nlohmann::json& args) {
    auto answer = call_command(name, args, app_);
    EXPECT_TRUE(answer) << name << ": " << answer.message();
    return answer ? *answer : nlohmann::json();
  }

  std::vector<FakeOpenclawCall> calls() const { return fake_.calls(); }

  // Points the settings at a path where nothing can start.
  void break_executable() {
    std::filesystem::remove(fake_.executable());
    write_file(fake_.executable(), "not a program");
    std::filesystem::permissions(fake_.executable(), std::filesystem::perms(0755));
  }

  FakeOpenclawHome home_;
  FakeOpenclaw fake_{home_.root() / "tool"};
  FakeApp app_;
};

inline const std::vector<std::string> kRegistryVars = {"OPENCLAW_CLAWHUB_TOKEN", "CLAWHUB_TOKEN",
                                                       "OPENCLAW_CLAWHUB_URL", "CLAWHUB_URL"};

}  // namespace tolvane::testing
