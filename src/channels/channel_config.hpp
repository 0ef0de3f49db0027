#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The channel writers' read-modify-write of `openclaw.json`, and the merge rules they share.
namespace tolvane::channels {

inline constexpr std::string_view kParseFailedWrite = "openclaw.json 无法解析为 JSON，已中止写入";
inline constexpr std::string_view kParseFailedCleanup = "openclaw.json 无法解析为 JSON，已中止清理";
inline constexpr std::string_view kBackupFailedPrefix = "备份失败，已中止：";

// How a writer waits for the gateway's files: a Serial body must not wait on a tool run, a body
// on the blocking pool may.
enum class FilesWait { UnlessToolRuns, Always };

// A copy of `openclaw.json` beside it, named with the channel infix; never replaces an earlier
// copy. Nothing when the file does not exist or is not a regular file.
Result<std::optional<std::filesystem::path>> make_channel_backup_copy(
    const std::filesystem::path& config_path);

// Changes the parsed document (always an object); answers whether the file is to be written.
using ConfigEdit = std::function<Result<bool>(nlohmann::json& root)>;

// Under the gateway files' lock: reads `openclaw.json` (missing counts as {}), parses it
// strictly (failure: `parse_error`), backs it up (failure: "备份失败，已中止：" + the reason),
// makes a root that is not an object {}, applies `edit`, and when it says so writes the
// document (two-space indent, sorted members, one line feed), creating the OpenClaw home when
// it is missing. Gives the backup copy's path, when one was made. The file is untouched on
// every failure before the write.
Result<std::optional<std::filesystem::path>> edit_openclaw_json(std::string_view parse_error,
                                                                const ConfigEdit& edit,
                                                                FilesWait wait);

// Merges `source` into `target` member by member: two objects merge recursively, any other
// value (null and arrays included) replaces the target's member. Members the source does not
// name stay.
void deep_merge_objects(nlohmann::json& target, const nlohmann::json& source);

// parent[key], made an empty object first unless it is one; `parent` must be an object.
nlohmann::json& object_member(nlohmann::json& parent, const std::string& key);

// Makes object[key] an array (discarding a non-array) and appends `value` unless a string
// element equal to it is there already.
void append_unique_string(nlohmann::json& object, const std::string& key, const std::string& value);

// {ok: true, backupPath: path or null}.
nlohmann::json write_success(const std::optional<std::filesystem::path>& backup);
// {ok: false, error}.
nlohmann::json write_failure(std::string_view error);

// Merges `payload` (when it is an object) into `channels.<channel_key>` of `openclaw.json`:
// {ok: true, backupPath} or {ok: false, error}.
nlohmann::json write_channel_config(const std::string& channel_key, const nlohmann::json& payload);

}  // namespace tolvane::channels
