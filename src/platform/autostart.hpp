#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Starting the application when the user signs in. Each entry is known by the application's
// name, which also names its file.
namespace tolvane::platform {

class AutostartBackend {
 public:
  virtual ~AutostartBackend() = default;

  // Whether the entry exists and the desktop has not been told to skip it.
  virtual Result<bool> is_enabled(std::string_view app_name) = 0;
  // Creates or rewrites the entry that starts this executable without arguments.
  virtual Status enable(std::string_view app_name) = 0;
  // Removes the entry; no entry is no error.
  virtual Status disable(std::string_view app_name) = 0;
};

// The backend in use: XDG autostart entries.
AutostartBackend& autostart();

// `<config home>/autostart`: $XDG_CONFIG_HOME when absolute, else ~/.config.
Result<std::filesystem::path> autostart_dir();

// The `Exec` value that runs `program` with no arguments, quoted and escaped by the Desktop
// Entry rules.
std::string desktop_exec_value(const std::filesystem::path& program);

}  // namespace tolvane::platform
