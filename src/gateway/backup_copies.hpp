#pragma once

#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The order of the backup copies beside a gateway JSON file, and the bound on how many stay.
// Copies are ordered by the stamp in their own name, never by modification time: a copy keeps
// its source's time, so a copy made just now may look older than one made an hour ago.
namespace tolvane {

// Enough to step back through a session's worth of edits; few enough that keys the user removed
// do not linger on disk in old copies for good.
inline constexpr std::size_t kKeptBackupCopies = 10;

// Where a copy stands among the copies of its file: the time stamp, then the "-N" of a copy made
// within the same second (1 for none).
struct BackupOrder {
  std::string stamp;
  int n = 1;
  auto operator<=>(const BackupOrder&) const = default;
};

// The order of a copy named `<prefix><YYYYMMDD-HHMMSS>[-N].json`; nothing for any other name,
// which then is not one this application made.
std::optional<BackupOrder> backup_copy_order(std::string_view name, std::string_view prefix);

// The copies of `file` with `infix` (see gateway_json.hpp) whose names carry a stamp, newest
// first. A folder that cannot be listed gives none.
std::vector<std::filesystem::path> stamped_backup_copies(const std::filesystem::path& file,
                                                         std::string_view infix);

// After a successful write of `file`: removes the copies of each kind beyond the newest
// kKeptBackupCopies, never one named in `keep` (the copy the write just made). Only regular files
// with stamped names go; a copy that cannot be removed stays, the write has succeeded anyway.
void prune_backup_copies(const std::filesystem::path& file,
                         std::span<const std::filesystem::path> keep);

}  // namespace tolvane
