#include "models/config_backup.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "gateway/backup_copies.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "models/result_object.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_dir.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kBackupSuffix = ".json";

// Milliseconds since 1970; 0 when unknown or earlier.
long long modified_millis(const fs::path& path) {
  std::error_code ec;
  auto written = fs::last_write_time(path, ec);
  if (ec) return 0;
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::file_clock::to_sys(written).time_since_epoch())
                         .count();
  return std::max<long long>(since_epoch, 0);
}

struct Candidate {
  fs::path path;
  std::optional<BackupOrder> order;  // nothing for a name without a stamp
  long long millis = 0;
};

// Newest first: copies by the stamp in their names (the moment the copy was made), then copies
// named otherwise by modification time, equal times in name order so every run chooses alike.
bool newer(const Candidate& a, const Candidate& b) {
  if (a.order.has_value() != b.order.has_value()) return a.order.has_value();
  if (a.order && *a.order != *b.order) return *a.order > *b.order;
  if (a.millis != b.millis) return a.millis > b.millis;
  return a.path.native() < b.path.native();
}

// Our copies in the home folder, newest first.
Result<std::vector<Candidate>> list_copies(const fs::path& home) {
  std::vector<Candidate> copies;
  std::error_code ec;
  fs::directory_iterator it(home, ec);
  if (ec == std::errc::no_such_file_or_directory) return copies;
  if (ec) return make_error(platform::os_error_text(ec.value()));
  // An entry that cannot be read ends the listing there; what was listed still counts.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_config_backup_name(name)) continue;
    copies.push_back(
        {it->path(), backup_copy_order(name, kBackupPrefix), modified_millis(it->path())});
  }
  std::sort(copies.begin(), copies.end(), newer);
  return copies;
}

std::string with_final_newline(std::string text) {
  if (!text.ends_with('\n')) text.push_back('\n');
  return text;
}

struct Chosen {
  fs::path path;
  std::string bytes;  // what `openclaw.json` becomes
};

// The newest copy that differs from the current file: a copy of the file as it is now (the
// safety copy of a refused restore, a write that changed nothing) restores nothing. The error is
// the failure answer's text.
Result<std::optional<Chosen>> choose_copy(const std::vector<Candidate>& copies,
                                          const std::optional<std::string>& current) {
  const std::optional<std::string> now =
      current ? std::optional<std::string>(with_final_newline(*current)) : std::nullopt;
  for (const Candidate& copy : copies) {
    auto text = read_json_file_text(copy.path);
    if (!text) return text.error();
    if (!*text) return make_error(platform::os_error_text(ENOENT));
    std::string bytes = with_final_newline(std::move(**text));
    if (bytes == now) continue;
    return std::optional<Chosen>(Chosen{copy.path, std::move(bytes)});
  }
  return std::optional<Chosen>();
}

}  // namespace

Result<std::optional<fs::path>> backup_openclaw_json(const fs::path& config) {
  return make_backup_copy(config, kBackupInfix);
}

bool is_config_backup_name(std::string_view name) {
  return name.size() >= kBackupPrefix.size() + kBackupSuffix.size() &&
         name.starts_with(kBackupPrefix) && name.ends_with(kBackupSuffix);
}

json restore_latest_backup_locked() {
  auto home = openclaw_home_dir();
  if (!home) return failure(home.message());
  const fs::path config = *home / "openclaw.json";

  auto copies = list_copies(*home);
  if (!copies) return failure(copies.message());
  if (copies->empty()) return failure(kNoBackupFound);

  // The chosen copy is read and checked before anything is copied, so a refused restore leaves
  // no safety copy behind to crowd out the real ones.
  auto current = platform::read_whole_file(config);
  auto chosen = choose_copy(*copies, current ? *current : std::nullopt);
  if (!chosen) return failure(chosen.message());
  if (!*chosen) return failure(kNothingOlder);
  if (!parse_json_text((*chosen)->bytes)) return failure(kBackupNotJson);

  auto safety = backup_openclaw_json(config);
  if (!safety) return failure(std::string(kSafetyCopyFailed) + safety.message());
  auto failed_after_copy = [&](std::string_view error) {
    json answer = failure(error);
    add_path_if_made(answer, "backupPath", *safety);
    return answer;
  };

  if (auto made = platform::make_private_folders(*home); !made) {
    return failed_after_copy(made.message());
  }
  if (auto written = platform::replace_file_atomically(config, (*chosen)->bytes); !written) {
    return failed_after_copy(written.message());
  }
  std::vector<fs::path> keep = {(*chosen)->path};
  if (*safety) keep.push_back(**safety);
  prune_backup_copies(config, keep);
  return {{"ok", true}, {"backupUsed", (*chosen)->path.string()}};
}

json restore_latest_backup() {
  auto lock = lock_gateway_files_unless_tool_runs();
  if (!lock) return failure(lock.message());
  return restore_latest_backup_locked();
}

}  // namespace tolvane::models
