#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app_paths.hpp"

namespace tolvane::testing {

// Sets (or unsets) one environment variable for the life of the object. Only for what a child
// process or a library reads from the environment itself: glibc's setenv is not safe while
// another thread reads the environment. The app's own folders and addresses go through
// ScopedAppPaths.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> saved_;
};

// The paths in use, changed for the life of the object; the previous ones come back afterwards.
class ScopedAppPaths {
 public:
  explicit ScopedAppPaths(const std::function<void(platform::AppPaths&)>& change)
      : saved_(*platform::app_paths()) {
    platform::AppPaths paths = saved_;
    change(paths);
    platform::use_app_paths(std::move(paths));
  }
  // One field, say `ScopedAppPaths data{&platform::AppPaths::data_dir, root / "share"}`.
  template <class Field, class Value>
  ScopedAppPaths(Field platform::AppPaths::*field, Value value)
      : ScopedAppPaths([&](platform::AppPaths& paths) { paths.*field = std::move(value); }) {}
  // One override, as the TOLVANE_* variable `name` would give it; nothing removes it.
  ScopedAppPaths(std::string_view name, std::optional<std::string> value)
      : ScopedAppPaths([&](platform::AppPaths& paths) {
          if (value) {
            paths.overrides.insert_or_assign(std::string(name), *value);
          } else {
            paths.overrides.erase(std::string(name));
          }
        }) {}
  ~ScopedAppPaths() { platform::use_app_paths(saved_); }
  ScopedAppPaths(const ScopedAppPaths&) = delete;
  ScopedAppPaths& operator=(const ScopedAppPaths&) = delete;

 private:
  platform::AppPaths saved_;
};

// A fresh folder under the system's temporary folder, removed with the object (made writable
// first, so a test that locked a folder still cleans up).
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "tolvane-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvane::testing
