/*
 * Sends a providers patch through the command table and finds the backup copies left beside a
 * given file.
 */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "models/models_home.hpp"

namespace tolvane::models {

class ProvidersPatchTest : public testing::ModelsHomeTest {
 protected:
  using json = nlohmann::json;
  json patch(json p) {
    return call("write_open_claw_providers_patch", {{"payload", {{"patch", p}}}});
  }
  std::vector<std::string> copies_of(const std::filesystem::path& file) {
    return names_in(file.parent_path(), file.filename().string() + ".tolvane-backup-");
  }
  // Fails the test unless there is exactly one copy, but still returns text when there is none, so
  // callers can compare it directly.
  std::string only_copy(const std::filesystem::path& file) {
    auto names = copies_of(file);
    EXPECT_EQ(names.size(), 1u) << file;
    return names.empty() ? "" : (file.parent_path() / names[0]).string();
  }
};

}  // namespace tolvane::models
