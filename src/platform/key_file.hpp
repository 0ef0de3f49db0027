#pragma once

#include <filesystem>
#include <span>

#include "common/result.hpp"

// Small secret files that only this user may touch, such as an encryption key.
namespace tolvane::platform {

enum class KeyFileRead { Read, Missing };

// Fills `out` from the file at `path`: a regular file (never through a link, never a FIFO),
// owned by this user, closed to group and others, exactly `out.size()` bytes. `Missing` when
// no file is there; an error text (what is wrong with the file) otherwise.
Result<KeyFileRead> read_key_file(const std::filesystem::path& path, std::span<unsigned char> out);

enum class KeyFileCreated { Created, AlreadyThere };

// Creates the file holding `bytes`, mode 0600: written to a private temporary file and linked
// into place, so no reader sees half a key and a file another process created first is never
// replaced (`AlreadyThere`).
Result<KeyFileCreated> create_key_file(const std::filesystem::path& path,
                                       std::span<const unsigned char> bytes);

}  // namespace tolvane::platform
