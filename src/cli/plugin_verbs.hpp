#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

// The tool's `plugins` verbs other than install, and the package file picker. Each verb answers
// the tool's JSON (list, inspect) or its texts, or {ok: false, error}; none fails as a call.
namespace tolvane::cli {

nlohmann::json plugins_list(bool enabled_only);
nlohmann::json plugins_inspect(std::string_view plugin_id);
nlohmann::json plugins_update(std::string_view plugin_id);
nlohmann::json plugins_uninstall(std::string_view plugin_id);
nlohmann::json plugins_set_enabled(std::string_view plugin_id, bool enabled);

// A native open-file dialog for one plugin package: its path, or null when cancelled or when
// the dialog could not be shown.
nlohmann::json pick_plugin_package_file();

}  // namespace tolvane::cli
