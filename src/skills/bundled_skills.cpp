/*
 * Copies the skills shipped with the application into the gateway's `workspace/skills` folder. The
 * shipped folder is looked up first, then each of its subfolders holding a skill marker is copied
 * unless the target name is taken. Nothing is returned to the caller: problems go to the log, and
 * a failed setup step ends the run early.
 */
#include "skills/bundled_skills.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "common/result.hpp"
#include "common/text.hpp"
#include "core/launch_log.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/resource_folders.hpp"
#include "skills/skill_install.hpp"

namespace tolvane::skills {
namespace {

namespace fs = std::filesystem;

// A marker directly inside the folder, of any type and letter case.
bool has_skill_marker(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (ascii_lower(it->path().filename().string()) == "skill.md") return true;
  }
  return false;
}

// The first candidate that exists as a folder wins, so the order of `resource_folders` decides.
std::optional<fs::path> shipped_folder() {
  for (const auto& folder : platform::resource_folders("skills")) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return folder;
  }
  return std::nullopt;
}

}  // namespace

void install_bundled_skills() {
  install_bundled_skills_from(shipped_folder(), append_launch_log);
}

void install_bundled_skills_from(const std::optional<fs::path>& bundle, const LogLine& log) {
  std::error_code ec;
  if (!bundle || !fs::is_directory(*bundle, ec)) {
    log("bundled skills: no packaged skills/ directory, skip");
    return;
  }
  auto home = openclaw_home_dir();
  if (!home) {
    log(fmt::format("bundled skills: openclaw dir: {}", home.message()));
    return;
  }
  const fs::path root = *home / "workspace" / "skills";
  fs::create_directories(root, ec);
  if (ec) {
    log(fmt::format("bundled skills: mkdir workspace/skills: {}", ec.message()));
    return;
  }
  fs::directory_iterator it(*bundle, ec);
  if (ec) {
    log(fmt::format("bundled skills: read bundle: {}", ec.message()));
    return;
  }
  int installed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // Loose files and folders without a marker are passed over silently.
    if (!fs::is_directory(it->path(), entry_ec) || !has_skill_marker(it->path())) continue;
    const auto name = it->path().filename();
    // The folder name alone identifies a skill. One installed by an earlier run is therefore
    // skipped, and a changed shipped copy does not replace it.
    const auto target = root / name;
    // A folder, file or link of that name, even a dangling one, is the user's.
    if (fs::exists(fs::symlink_status(target, entry_ec))) continue;
    // One failed copy is logged and not counted, and the remaining skills still get their turn.
    if (auto copied = copy_dir_recursive(it->path(), target); !copied) {
      log(fmt::format("bundled skills: copy {} failed: {}", name.string(), copied.message()));
      continue;
    }
    ++installed;
    log(fmt::format("bundled skills: installed {}", name.string()));
  }
  // A run that adds nothing writes no summary.
  if (installed > 0) {
    log(fmt::format("bundled skills: {} new skill folder(s) under workspace/skills", installed));
  }
}

}  // namespace tolvane::skills
