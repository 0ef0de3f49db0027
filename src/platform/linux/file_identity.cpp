/*
 * Identifies a file by its device and inode numbers, following symbolic links, so different paths
 * to one file give the same pair.
 */
#include "platform/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/file_replace.hpp"

namespace tolvane::platform {

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return make_error(os_error_text(errno));
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace tolvane::platform
