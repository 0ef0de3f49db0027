#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tolvane::platform {

// Where a resource folder shipped with the app may lie, in order: `<exe dir>/<name>`,
// `<exe dir>/../share/tolvane/<name>`, and the source tree's `<name>` when the executable runs
// from its CMake build tree. Empty when the executable's place is unknown.
std::vector<std::filesystem::path> resource_folders(std::string_view name);

}  // namespace tolvane::platform
