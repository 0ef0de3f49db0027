#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace tolvane::platform {

// What makes a file or folder itself, whatever names lead to it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` names, following symbolic links; the system's text when it
// cannot be read.
Result<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace tolvane::platform
