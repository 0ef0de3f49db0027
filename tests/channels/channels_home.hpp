/*
 * Gives channel tests a fixture that runs commands by name with a fake app against a temporary
 * home, then reads back the config file and the backup copies left beside it.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/gateway_home.hpp"

namespace tolvane::testing {

// A temporary HOME for the channel commands, called through their table rows.
class ChannelsHomeTest : public GatewayHomeTest {
 protected:
  // A refused call is recorded as a failure without stopping the test, and the null json returned
  // then stands in for the missing answer.
  nlohmann::json call(std::string_view name, nlohmann::json args) {
    auto answer = call_command(name, std::move(args), app_);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.message());
    return answer.ok() ? *answer : nlohmann::json();
  }

  nlohmann::json config() const { return nlohmann::json::parse(read_config()); }

  // The channel backup copies beside openclaw.json, sorted.
  std::vector<std::filesystem::path> channel_copies() const {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(openclaw_dir())) {
      if (entry.path().filename().string().starts_with("openclaw.json.tolvane-ch-backup-")) {
        copies.push_back(entry.path());
      }
    }
    // Directory iteration has no defined order, so sorting is what makes an index into the result
    // repeatable.
    std::sort(copies.begin(), copies.end());
    return copies;
  }

  FakeApp app_;
};

}  // namespace tolvane::testing
