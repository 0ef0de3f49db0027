#include "platform/resource_folders.hpp"

#include <system_error>

#include "platform/paths.hpp"

namespace tolvane::platform {

namespace fs = std::filesystem;

std::vector<fs::path> resource_folders(std::string_view name) {
  std::vector<fs::path> folders;
  const auto exe = executable_path();
  if (!exe) return folders;
  const fs::path dir = exe->parent_path();
  folders.push_back(dir / name);
  folders.push_back((dir / ".." / "share" / "tolvane" / name).lexically_normal());
#ifdef TOLVANE_SOURCE_DIR
  // Only an executable that runs from its CMake build tree may take resources from the sources;
  // an installed one never uses a path baked in at build time.
  std::error_code ec;
  if (fs::is_regular_file(dir / "CMakeCache.txt", ec)) {
    folders.push_back(fs::path(TOLVANE_SOURCE_DIR) / name);
  }
#endif
  return folders;
}

}  // namespace tolvane::platform
