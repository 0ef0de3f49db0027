#pragma once

#include <filesystem>
#include <string_view>

namespace tolvane::platform {

// Appends `bytes` to the file at `path`, creating it readable and writable by the user alone.
// A symbolic link at `path` is not followed, and nothing is written to anything but a regular
// file owned by the current user, so a file planted in a shared temporary folder can't redirect
// the text. Returns false when any step fails; a partial write stops at the first error.
bool append_private_file(const std::filesystem::path& path, std::string_view bytes);

// The same for a NUL-terminated path; makes async-signal-safe calls only.
bool append_private_file(const char* path, const char* bytes, size_t size);

}  // namespace tolvane::platform
