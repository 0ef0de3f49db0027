#include "models/config_backup.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "models/result_object.hpp"
#include "platform/file_replace.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kBackupSuffix = ".json";

struct Candidate {
  fs::path path;
  long long millis = 0;
};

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

// Our copies in the home folder, in name order, so that equal times choose alike on every run.
Result<std::vector<fs::path>> list_copies(const fs::path& home) {
  std::vector<fs::path> copies;
  std::error_code ec;
  fs::directory_iterator it(home, ec);
  if (ec == std::errc::no_such_file_or_directory) return copies;
  if (ec) return make_error(platform::os_error_text(ec.value()));
  // An entry that cannot be read ends the listing there; what was listed still counts.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (is_config_backup_name(it->path().filename().string())) copies.push_back(it->path());
  }
  std::sort(copies.begin(), copies.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return copies;
}

std::optional<fs::path> newest(const std::vector<fs::path>& copies) {
  std::optional<Candidate> chosen;
  for (const fs::path& path : copies) {
    long long millis = modified_millis(path);
    if (!chosen || millis > chosen->millis) chosen = Candidate{path, millis};
  }
  if (!chosen) return std::nullopt;
  return chosen->path;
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
  auto chosen = newest(*copies);
  if (!chosen) return failure(kNoBackupFound);

  // The safety copy never takes the chosen copy's name (copies are never overwritten), so the
  // chosen copy is still there to read below.
  auto safety = backup_openclaw_json(config);
  if (!safety) return failure(std::string(kSafetyCopyFailed) + safety.message());
  auto failed_after_copy = [&](std::string_view error) {
    json answer = failure(error);
    add_path_if_made(answer, "backupPath", *safety);
    return answer;
  };

  auto text = read_json_file_text(*chosen);
  if (!text) return failed_after_copy(text.message());
  if (!*text) return failed_after_copy(platform::os_error_text(ENOENT));
  if (!parse_json_text(**text)) return failed_after_copy(kBackupNotJson);
  std::string bytes = std::move(**text);
  if (!bytes.ends_with('\n')) bytes.push_back('\n');

  std::error_code ec;
  fs::create_directories(*home, ec);
  if (ec) return failed_after_copy(platform::os_error_text(ec.value()));
  if (auto written = platform::replace_file_atomically(config, bytes); !written) {
    return failed_after_copy(written.message());
  }
  return {{"ok", true}, {"backupUsed", chosen->string()}};
}

json restore_latest_backup() {
  auto lock = lock_gateway_files_unless_tool_runs();
  if (!lock) return failure(lock.message());
  return restore_latest_backup_locked();
}

}  // namespace tolvane::models
