#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// Which files of the OpenClaw home a backup holds: everything but run logs, completion caches,
// session records, the workspace's version-control and package folders, and earlier backups.
namespace tolvane::files {

// Names that mark a backup, a configuration copy, or a restore's staging folder: never packed.
inline constexpr std::string_view kBackupMark = "tolvane-backup-";

struct BackupItem {
  std::filesystem::path path;  // absolute, as reached (links followed)
  std::string name;            // relative to the home, "/" between components
};

// Whether an item at `components` (relative to the home) is left out; a folder left out is not
// entered at all.
bool is_excluded_from_backup(const std::vector<std::string>& components);

// Appends the files under `folder` (the home at the top) to `list`, depth first in the order the
// system lists them, following links. A folder already on the way down is not entered again, so
// a link to a parent ends there. A missing folder adds nothing; a folder that cannot be listed
// is an error with the system's text.
Status collect_backup_files(const std::filesystem::path& home, const std::filesystem::path& folder,
                            std::vector<BackupItem>& list);

}  // namespace tolvane::files
