#include "files/backup_collect.hpp"

#include <algorithm>
#include <system_error>

#include "common/text.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_replace.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

struct Walk {
  const fs::path& home;
  std::vector<BackupItem>& list;
  std::vector<std::string> components;
  // The folders being listed, from the home down: a link back to one of them would never end.
  std::vector<platform::FileIdentity> open_folders;
};

std::string entry_name(const std::vector<std::string>& components) {
  std::string name;
  for (const auto& part : components) {
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

Status collect(Walk& walk, const fs::path& folder) {
  auto identity = platform::file_identity(folder);
  if (!identity) return {};  // gone since it was listed: nothing to add
  if (std::find(walk.open_folders.begin(), walk.open_folders.end(), *identity) !=
      walk.open_folders.end()) {
    return {};
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return make_error(platform::os_error_text(ec.value()));
  walk.open_folders.push_back(*identity);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path path = it->path();
    walk.components.push_back(utf8_lossy(path.filename().native()));
    if (!is_excluded_from_backup(walk.components)) {
      std::error_code status_error;
      const fs::file_status status = fs::status(path, status_error);
      if (fs::is_directory(status)) {
        if (Status below = collect(walk, path); !below) return below;
      } else if (fs::is_regular_file(status)) {
        walk.list.push_back({path, entry_name(walk.components)});
      }
    }
    walk.components.pop_back();
  }
  // An entry that cannot be read ends the listing of its folder, not the backup.
  walk.open_folders.pop_back();
  return {};
}

}  // namespace

bool is_excluded_from_backup(const std::vector<std::string>& components) {
  if (components.empty()) return false;
  const std::string& first = components.front();
  if (first == "logs" || first == "completions") return true;
  if (first == "agents" && components.size() >= 3 && components[2] == "sessions") return true;
  if (first == "workspace" && components.size() >= 2 &&
      (components[1] == ".git" || components[1] == "node_modules")) {
    return true;
  }
  return components.back().find(kBackupMark) != std::string::npos;
}

Status collect_backup_files(const fs::path& home, const fs::path& folder,
                            std::vector<BackupItem>& list) {
  Walk walk{home, list, {}, {}};
  // The folders from the home down to `folder` are on the way down too, and the rules see whole
  // paths.
  fs::path above = home;
  for (const auto& part : folder.lexically_relative(home)) {
    if (part == ".") continue;
    if (auto identity = platform::file_identity(above)) walk.open_folders.push_back(*identity);
    walk.components.push_back(utf8_lossy(part.native()));
    above /= part;
  }
  return collect(walk, folder);
}

}  // namespace tolvane::files
