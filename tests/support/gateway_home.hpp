#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/env.hpp"
#include "support/test_files.hpp"

namespace tolvane::testing {

namespace fs = std::filesystem;

// A fresh home, data and temporary folder per test, so the OpenClaw home, the key-value database
// and the launch log all live in a folder of the test's own; the old paths come back afterwards.
class GatewayHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "gateway_home_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "home" / ".openclaw");
    fs::create_directories(root_ / "share");
    fs::create_directories(root_ / "tmp");
    use_home(root_ / "home");
  }

  // Points the test's HOME (as the app reads it) at `home`.
  void use_home(const fs::path& home) {
    paths_.reset();
    paths_.emplace([&](platform::AppPaths& paths) {
      paths.home = home;
      paths.data_dir = root_ / "share";
      paths.temp_dir = root_ / "tmp";
      paths.runtime_dir = root_ / "tmp";
    });
  }

  void TearDown() override {
    paths_.reset();
    std::error_code ec;
    fs::permissions(openclaw_dir(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  fs::path openclaw_dir() const { return root_ / "home" / ".openclaw"; }
  fs::path config_path() const { return openclaw_dir() / "openclaw.json"; }
  void write_config(const std::string& text) const { write_file(config_path(), text); }
  std::string read_config() const { return read_file(config_path()); }
  std::string launch_log() const { return read_file(root_ / "tmp" / "tolvane-launch.log"); }

  // Names in the OpenClaw home other than openclaw.json, sorted.
  std::vector<std::string> other_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(openclaw_dir())) {
      std::string name = entry.path().filename().string();
      if (name != "openclaw.json") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;

 private:
  std::optional<ScopedAppPaths> paths_;
};

}  // namespace tolvane::testing
