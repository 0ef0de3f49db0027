#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tolvane::platform {

// The system's description of an error number followed by " (os error N)", the one form every
// file failure of the gateway's files is reported in.
std::string os_error_text(int error_number);

enum class FileKind { Missing, Regular, Other };

// What the path names, following symbolic links. Failures other than "not found" are errors.
Result<FileKind> file_kind(const std::filesystem::path& path);

// The whole content of the file, or nothing when the path names nothing. A FIFO or device never
// blocks the call: anything but a regular file or folder is refused.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

enum class CopyOutcome { Copied, TargetExists };

// Copies `source` to `target`, which must not exist yet: the target is created exclusively and a
// symbolic link there is never followed, so nothing already on disk is replaced. The copy gets
// the source's owner permission bits (group and other bits cleared) and its times, and is
// flushed to disk. A failed copy is removed again.
Result<CopyOutcome> copy_file_exclusive(const std::filesystem::path& source,
                                        const std::filesystem::path& target);

// Replaces the content of `path` with `bytes` so that any reader, and the file after a crash at
// any point, holds either the old or the new content in full. The new file keeps the old one's
// owner permission bits with group and other bits cleared (0600 when there was none): the files
// written this way hold secrets. A symbolic link at `path` is followed and its
// target replaced. A file the caller may not write is refused as an in-place write would be. The
// folder must exist.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tolvane::platform
