#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// Unpacking a zip backup over the OpenClaw home. Nothing in the home changes until every entry
// has been inflated and checked in a staging folder inside it; then the files move in by rename.
namespace tolvane::files {

// Names of the staging folder; they carry the backup mark, so no backup packs one.
inline constexpr std::string_view kRestoreStagingPrefix = ".tolvane-backup-restore-";

// Whether an entry name is left alone: a root, share or device path ("/" or "\" first), a drive
// ("C:"), or ".." anywhere.
bool is_unsafe_entry_name(std::string_view name);

// The components of an entry name, "/" and "\" both separating; empty and "." parts dropped.
std::vector<std::string> entry_components(std::string_view name);

// Test seams: a failure injected at the `fail_write_at`-th write (from 0) into the staging
// folder, and a call made once every entry is staged, just before the first move.
struct RestoreSeams {
  int fail_write_at = -1;
  std::function<void()> before_moves;
};

// Asks for the archive, then restores it: {ok: true, restoredFrom, fileCount: every entry of
// the archive}, {ok: false, cancelled: true} or {ok: false, error}.
nlohmann::json restore_openclaw_home();

// The restore after the dialog.
nlohmann::json restore_archive_into_home(const std::filesystem::path& archive,
                                         const RestoreSeams& seams = {});

}  // namespace tolvane::files
