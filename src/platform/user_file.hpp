#pragma once

#include <filesystem>
#include <span>

#include "common/result.hpp"

// Files the user asked for: saved where the user chose, or stored for the user in the workspace.
// Failures carry the system's text ("... (os error N)").
namespace tolvane::platform {

// Writes `bytes` to `path`, creating the file or replacing the content of one that is there
// (the user chose to). A new file gets the usual permissions (0666 less the umask).
Status write_user_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);

enum class NewFileOutcome { Written, NameTaken };

// Creates `path` exclusively and writes `bytes` to it: NameTaken, and nothing touched, when
// anything (a link too) is there already. The file is mode 0644 less the umask, so it is never
// writable by others. A file that could not be written in full is removed again.
Result<NewFileOutcome> write_new_file(const std::filesystem::path& path,
                                      std::span<const unsigned char> bytes);

}  // namespace tolvane::platform
