#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The one rule that turns a `file:` URL from the web UI into the path of an existing file.
namespace tolvane::files {

inline constexpr std::string_view kInvalidUrlError = "无效的 URL";
inline constexpr std::string_view kNotFileUrlError = "非 file URL";
inline constexpr std::string_view kNoLocalPathError = "无法解析为本地路径";
inline constexpr std::string_view kNotAFileError = "路径不存在或不是文件";

// The POSIX path a `file:` URL names, read as the URL Standard reads it (a "\" is a "/", tabs and
// line breaks are dropped, query and fragment are no part of the path, dot segments resolve).
// Only this machine's files: an empty host or "localhost". A decoded NUL or bytes that are not
// UTF-8 have no path.
Result<std::filesystem::path> local_path_from_file_url(std::string_view text);

// The same, for a path that exists (links followed) and is no folder.
Result<std::filesystem::path> local_file_from_url(std::string_view text);

// The `file:` URL of an absolute path ("file:///a/b%20c.txt"): each component's bytes outside
// the URL path characters, and "%", percent-encoded, so local_file_from_url gives the path back.
// None for a relative path, which has no URL.
std::optional<std::string> file_url_from_path(const std::filesystem::path& path);

}  // namespace tolvane::files
