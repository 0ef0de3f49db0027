#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_depth.hpp"
#include "common/result.hpp"
#include "gateway/gateway_files_lock.hpp"

// Reading and writing the gateway's JSON files: `openclaw.json` and the agents' `models.json` and
// `auth-profiles.json`. Every writer of these files goes through this module, so they all parse,
// print, back up and replace the files alike.
//
// A read-modify-write of any of them runs under the one lock, from the read to the write:
//
//   auto lock = lock_gateway_files();
//   auto text = read_json_file_text(path);          // nothing when the file is missing
//   auto doc = parse_json_text(**text);
//   ... patch *doc ...
//   auto copy = make_backup_copy(path);             // abort the write when this fails
//   auto written = write_json_document(path, *doc, TrailingNewline::Yes, *copy);
//
// The lock is not recursive, and the bodies of the Serial worker take it through
// lock_gateway_files_unless_tool_runs (see gateway_files_lock.hpp).

namespace tolvane {

inline constexpr std::string_view kBackupInfix = ".tolvane-backup-";
inline constexpr std::string_view kChannelBackupInfix = ".tolvane-ch-backup-";
inline constexpr std::string_view kSkillBackupInfix = ".tolvane-skill-backup-";

// Whether the printed document ends with a line feed after its closing brace.
enum class TrailingNewline { No, Yes };

template <class F>
decltype(auto) with_gateway_file_lock(F&& fn) {
  auto lock = lock_gateway_files();
  return std::forward<F>(fn)();
}

// The whole file as UTF-8 text, or nothing when the file does not exist. Fails with the system's
// text (for example "Permission denied (os error 13)"), or "stream did not contain valid UTF-8".
Result<std::optional<std::string>> read_json_file_text(const std::filesystem::path& path);

// Standard JSON only: a byte-order mark, comments, trailing commas, trailing text and nesting
// deeper than kMaxJsonDepth are all refused. Fails with the parser's message.
Result<nlohmann::json> parse_json_text(std::string_view text);

// Two spaces of indentation, object members in ascending byte order of their names at every
// level, only the quote, the backslash and control characters escaped. Fails with the printer's
// message (a text that is not UTF-8).
Result<std::string> pretty_json(const nlohmann::json& document, TrailingNewline newline);

// `<file name><infix><stamp>.json` in the file's folder.
std::filesystem::path backup_copy_path(const std::filesystem::path& file, std::string_view infix,
                                       std::string_view stamp);

// Copies `file` beside itself under backup_copy_path with the current backup_timestamp, before a
// write. An existing copy is never replaced: a second copy within the same second is named
// `<...stamp>-2.json`, then `-3`, and so on, always past the highest suffix of that second so
// that the newest copy sorts last. When the newest copy already holds the file's bytes, that copy
// is the answer and none is made. A copy is the owner's alone (group and other bits cleared) and
// keeps the file's modification time.
// Gives the copy's path; nothing when `file` does not exist or is not a regular file. Fails with
// "无效配置路径" when the path has no folder, else with the system's text.
Result<std::optional<std::filesystem::path>> make_backup_copy(
    const std::filesystem::path& file, std::string_view infix = kBackupInfix);

// The same with a given time stamp.
Result<std::optional<std::filesystem::path>> make_backup_copy_at(const std::filesystem::path& file,
                                                                 std::string_view infix,
                                                                 std::string_view stamp);

// Prints the document (pretty_json) and replaces the file with it atomically, owner-only (group
// and other bits cleared); a reader or a crash never sees half a file. Then only the newest
// copies of the file stay (prune_backup_copies), `copy_made` among them. The folder must exist.
// Fails with "序列化配置失败: {printer's message}" or the system's text.
Status write_json_document(const std::filesystem::path& path, const nlohmann::json& document,
                           TrailingNewline newline,
                           const std::optional<std::filesystem::path>& copy_made = std::nullopt);

}  // namespace tolvane
