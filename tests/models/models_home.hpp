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

// A temporary HOME with helpers for the default agent's files and the commands' answers.
class ModelsHomeTest : public GatewayHomeTest {
 protected:
  std::filesystem::path agent_dir(const std::string& agent = "main") const {
    return openclaw_dir() / "agents" / agent / "agent";
  }
  std::filesystem::path models_path(const std::string& agent = "main") const {
    return agent_dir(agent) / "models.json";
  }
  std::filesystem::path auth_path(const std::string& agent = "main") const {
    return agent_dir(agent) / "auth-profiles.json";
  }

  // Runs a command through its table row; the call itself must not be rejected.
  nlohmann::json call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = call_command(name, std::move(args), app_);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.message());
    return answer.ok() ? *answer : nlohmann::json();
  }

  nlohmann::json parsed(const std::filesystem::path& file) const {
    return nlohmann::json::parse(read_file(file));
  }

  // Names in a folder that start with `prefix`, sorted.
  static std::vector<std::string> names_in(const std::filesystem::path& folder,
                                           const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Moves HOME so that the OpenClaw home's path is exactly `length` bytes long. Paths near the
  // system's limit of 4096 bytes make a longer name beside a file fail (ENAMETOOLONG) while the
  // file itself works: a failure that even root cannot write past.
  std::filesystem::path deep_openclaw_dir(size_t length) {
    std::filesystem::path home = root_ / "deep";
    const size_t suffix = std::string("/.openclaw").size();
    while (home.string().size() + suffix < length) {
      size_t left = length - suffix - home.string().size() - 1;
      home /= std::string(std::min<size_t>(std::max<size_t>(left, 1), 200), 'd');
    }
    std::filesystem::create_directories(home / ".openclaw");
    use_home(home);
    return home / ".openclaw";
  }

  // A path `length` bytes long in a new deep folder, for a file whose neighbours' longer names
  // must not fit.
  std::filesystem::path deep_file(size_t length, const std::string& name) {
    std::filesystem::path folder = root_ / "far";
    while (folder.string().size() + 1 + name.size() < length) {
      size_t left = length - name.size() - folder.string().size() - 2;
      folder /= std::string(std::min<size_t>(std::max<size_t>(left, 1), 200), 'f');
    }
    std::filesystem::create_directories(folder);
    return folder / name;
  }

  FakeApp app_;
};

}  // namespace tolvane::testing
