#pragma once

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace tolvane::platform {

// The folders of app_paths() (platform/app_paths.hpp), as read at start.

// The per-user roaming application-data folder ($XDG_DATA_HOME, else ~/.local/share).
Result<std::filesystem::path> roaming_app_data_dir();

// The user's home folder ($HOME, else the password database).
Result<std::filesystem::path> home_dir();

// The user's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

std::optional<std::filesystem::path> executable_path();

}  // namespace tolvane::platform
