#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The result objects every command of this area answers: `ok` always, `error` only on failure,
// and path members of the backup copies the call made.
namespace tolvane::models {

using CopyPath = std::optional<std::filesystem::path>;

inline nlohmann::json ok_result() {
  return {{"ok", true}};
}

inline nlohmann::json failure(std::string_view error) {
  return {{"ok", false}, {"error", std::string(error)}};
}

// On success a copy path is listed only when a copy was made.
inline void add_path_if_made(nlohmann::json& result, std::string_view key, const CopyPath& path) {
  if (path) result[std::string(key)] = path->string();
}

// On failure a listed path member is the copy's path, or null when no copy was made.
inline void add_path_or_null(nlohmann::json& result, std::string_view key, const CopyPath& path) {
  result[std::string(key)] = path ? nlohmann::json(path->string()) : nlohmann::json(nullptr);
}

}  // namespace tolvane::models
