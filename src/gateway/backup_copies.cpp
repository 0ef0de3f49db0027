/*
 * Recognises backup copies by their file names, orders them and removes surplus ones.
 * backup_copy_order parses one name, stamped_in applies it to a folder listing and sorts the
 * matches, and both listing and pruning build on that order.
 */
#include "gateway/backup_copies.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "gateway/gateway_json.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCopySuffix = ".json";
// YYYYMMDD-HHMMSS, as backup_timestamp writes it for four-digit years.
constexpr std::string_view kStampShape = "dddddddd-dddddd";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool has_stamp_shape(std::string_view text) {
  if (text.size() != kStampShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kStampShape[i] == 'd' ? !is_digit(text[i]) : text[i] != kStampShape[i]) return false;
  }
  return true;
}

struct Listed {
  fs::path path;
  BackupOrder order;
};

// Stamped copies of `file` with `infix` among the folder's entries, newest first.
std::vector<Listed> stamped_in(const std::vector<fs::path>& entries, const fs::path& file,
                               std::string_view infix) {
  const std::string prefix = file.filename().string() + std::string(infix);
  std::vector<Listed> copies;
  for (const fs::path& entry : entries) {
    if (auto order = backup_copy_order(entry.filename().string(), prefix)) {
      copies.push_back({entry, std::move(*order)});
    }
  }
  // The stamp decides first, then the number: within one second "-10" is newer than "-2", which
  // comparing names as text would reverse.
  std::sort(copies.begin(), copies.end(),
            [](const Listed& a, const Listed& b) { return a.order > b.order; });
  return copies;
}

// A bare file name has an empty parent path, which stands for the current folder. An error
// part-way ends the listing with the entries read so far.
std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  return entries;
}

}  // namespace

std::optional<BackupOrder> backup_copy_order(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(kCopySuffix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  // Prefix and suffix may overlap in the name: "a.json" both starts with the prefix "a.json" and
  // ends with ".json", but nothing is left for the suffix.
  if (name.size() < kCopySuffix.size()) return std::nullopt;
  name.remove_suffix(kCopySuffix.size());
  BackupOrder order{std::string(name.substr(0, kStampShape.size())), 1};
  if (!has_stamp_shape(order.stamp)) return std::nullopt;
  // The shape check has proved that the name holds at least the 15 characters of a stamp, so
  // substr cannot throw.
  std::string_view rest = name.substr(kStampShape.size());
  if (rest.empty()) return order;
  // "-N" with N from 2 up, written without leading zeros, as make_backup_copy names them.
  if (rest.size() < 2 || rest.size() > 8 || rest[0] != '-' || rest[1] == '0') return std::nullopt;
  // At most 7 digits get here, which fit an int. "-2" gives 2; "-1" and "-2x" are refused.
  auto [end, err] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), order.n);
  if (err != std::errc() || end != rest.data() + rest.size() || order.n < 2) return std::nullopt;
  return order;
}

std::vector<fs::path> stamped_backup_copies(const fs::path& file, std::string_view infix) {
  std::vector<fs::path> paths;
  for (Listed& copy : stamped_in(folder_entries(file.parent_path()), file, infix)) {
    paths.push_back(std::move(copy.path));
  }
  return paths;
}

void prune_backup_copies(const fs::path& file, std::span<const fs::path> keep) {
  const std::vector<fs::path> entries = folder_entries(file.parent_path());
  for (std::string_view infix : {kBackupInfix, kChannelBackupInfix, kSkillBackupInfix}) {
    std::vector<Listed> copies = stamped_in(entries, file, infix);
    // With 12 copies, indexes 10 and 11 are the ones considered for removal.
    for (size_t i = kKeptBackupCopies; i < copies.size(); ++i) {
      const fs::path& path = copies[i].path;
      // File names are enough, as the copies all lie in one folder.
      auto same_name = [&](const fs::path& kept) { return kept.filename() == path.filename(); };
      if (std::any_of(keep.begin(), keep.end(), same_name)) continue;
      std::error_code ec;
      // symlink_status does not follow links, so a link with a stamped name stays.
      if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
    }
  }
}

}  // namespace tolvane
