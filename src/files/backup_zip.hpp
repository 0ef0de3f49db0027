#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/result.hpp"
#include "files/backup_collect.hpp"
#include "platform/file_dialog.hpp"

// Zip backups of the OpenClaw home: what one would hold, and writing one where the user chooses.
namespace tolvane::files {

// The filter of the backup and restore dialogs.
platform::FileFilter backup_file_filter();

// {ok: true, bytes, fileCount} of what a backup made now would hold; {ok: false, error}.
nlohmann::json estimate_backup_size();

// Asks where to save, then packs the home there: {ok: true, savedPath, fileCount},
// {ok: false, cancelled: true} or {ok: false, error}.
nlohmann::json backup_openclaw_home();

// Writes `list` as a zip archive at `target`, replacing a file there only once the archive is
// complete: it is written under a temporary name beside it (mode 0600, it holds keys), and a
// failure leaves nothing behind. Every entry: deflate level 6, 1980-01-01 00:00, mode 0100644,
// the UTF-8 flag for a name that is not ASCII. The error is the text the backup answers.
Status write_backup_zip(const std::vector<BackupItem>& list, const std::filesystem::path& target);

}  // namespace tolvane::files
