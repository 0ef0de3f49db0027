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

#include "support/test_files.hpp"

namespace tolvane::testing {

namespace fs = std::filesystem;

// A fresh HOME, XDG_DATA_HOME and TMPDIR per test, so the OpenClaw home, the key-value database
// and the launch log all live in a folder of the test's own; the old values come back afterwards.
class GatewayHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "gateway_home_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "TMPDIR"}) {
      const char* old = std::getenv(name);
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    fs::create_directories(root_ / "home" / ".openclaw");
    fs::create_directories(root_ / "share");
    fs::create_directories(root_ / "tmp");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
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
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tolvane::testing
