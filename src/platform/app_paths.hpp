#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The folders and service addresses the environment names, read once at start. Reading them
// later would race with anything that changes the environment while other threads run, and tests
// steer them through ScopedAppPaths instead of setenv.

namespace tolvane::platform {

struct AppPaths {
  std::optional<std::filesystem::path> home;         // $HOME, else the password database
  std::optional<std::filesystem::path> data_dir;     // $XDG_DATA_HOME, else ~/.local/share
  std::optional<std::filesystem::path> config_dir;   // $XDG_CONFIG_HOME, else ~/.config
  std::optional<std::filesystem::path> runtime_dir;  // $XDG_RUNTIME_DIR; nothing when unset
  std::optional<std::filesystem::path> cache_dir;    // $XDG_CACHE_HOME, else ~/.cache
  std::filesystem::path temp_dir = "/tmp";           // $TMPDIR, else /tmp
  std::optional<std::string> libreoffice_path;       // $LIBREOFFICE_PATH as written
  // Every TOLVANE_* variable: the overrides of service addresses and ports.
  std::map<std::string, std::string, std::less<>> overrides;
  // Every npm_config_* variable, keyed by the rest of its name in lower case (npm reads them
  // without regard to case): npm's own settings, such as the registry the user chose.
  std::map<std::string, std::string, std::less<>> npm_config;

  // The value of one override; nothing when unset or empty.
  std::optional<std::string_view> override_of(std::string_view name) const;
};

// Reads the environment. Relative XDG folders are ignored, as the XDG rules say.
AppPaths read_app_paths();

// The paths in use: those given to use_app_paths, else read from the environment at first use.
std::shared_ptr<const AppPaths> app_paths();

// Fixes the paths for the rest of the run; start-up calls it before any thread starts.
void use_app_paths(AppPaths paths);

}  // namespace tolvane::platform
