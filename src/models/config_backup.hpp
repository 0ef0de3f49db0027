#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/result.hpp"

// Backup copies of `openclaw.json` and the restore of the newest one.
namespace tolvane::models {

inline constexpr std::string_view kBackupPrefix = "openclaw.json.tolvane-backup-";
inline constexpr std::string_view kNoBackupFound =
    "未找到本应用生成的备份文件（openclaw.json.tolvane-backup-*.json）";
inline constexpr std::string_view kSafetyCopyFailed = "恢复前备份失败：";
inline constexpr std::string_view kBackupNotJson = "备份文件不是合法 JSON，已中止恢复";
inline constexpr std::string_view kNothingOlder =
    "备份与当前 openclaw.json 内容相同，没有可恢复的更早版本";

// "openclaw.json.tolvane-backup-<stamp>.json" beside `config`, the path of `openclaw.json`,
// never replacing an existing copy (a second one within a second gets "-2", "-3", ...). Nothing
// when `config` is missing or not a regular file.
Result<std::optional<std::filesystem::path>> backup_openclaw_json(
    const std::filesystem::path& config);

// Whether a file name is one of our copies of `openclaw.json` (byte for byte, case counts).
bool is_config_backup_name(std::string_view name);

// Puts the newest copy back as `openclaw.json` after a safety copy of the current file. Newest
// is by the stamp in the copy's name (a copy keeps its source's modification time); copies named
// without a stamp come after those, by modification time. Copies equal to the current file (but
// for a final line feed) are passed over. A copy that cannot be read or is not JSON refuses
// the restore before the safety copy is made.
// {ok, backupUsed} or {ok: false, error[, backupPath]}. The `_locked` form expects the caller to
// hold lock_gateway_files(); the other takes it itself, or answers the busy text of a running tool.
nlohmann::json restore_latest_backup_locked();
nlohmann::json restore_latest_backup();

}  // namespace tolvane::models
