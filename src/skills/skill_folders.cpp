/*
 * Resolves the install root, checks slugs, and lists or removes the skill folders inside the root.
 * Callers first turn the page's text into a canonical root with resolve_install_root and a single
 * folder name with validate_slug; the removal functions rely on both. A folder counts as a skill
 * when find_skill_md finds its marker file, and the listing and the removal check use the same
 * search depth. Deleting always passes through check_replaceable before anything is removed.
 */
#include "skills/skill_folders.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/file_replace.hpp"

namespace tolvane::skills {
namespace {

namespace fs = std::filesystem;

// Provenance files are a few hundred bytes; anything far larger is not ours to read whole.
constexpr std::uintmax_t kMaxOriginFile = 1u << 20;

std::string error_text(const std::error_code& ec) {
  return platform::os_error_text(ec.value());
}

// Whether `path` lies strictly below `root`, comparing whole components of canonical paths.
bool strictly_below(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  // Comparing components keeps "/r/skills2" from passing as a child of "/r/skills", which a text
  // prefix would allow.
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  // Nothing left over means the path is the root itself, which does not count as below it.
  return p != path.end();
}

// Overwrites the defaults set by list_installed where the provenance file has usable values. Any
// problem with the file just leaves the entry as a local skill, so one bad file cannot fail the
// listing.
void read_origin(const fs::path& skill, nlohmann::json& entry) {
  const fs::path file = skill / ".clawhub" / "origin.json";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxOriginFile) return;
  auto text = platform::read_whole_file(file);
  if (!text || !*text) return;
  // With exceptions off, malformed JSON gives a discarded value, which the object check then turns
  // away.
  const auto origin = nlohmann::json::parse(**text, nullptr, false);
  if (!origin.is_object()) return;
  if (auto it = origin.find("registry"); it != origin.end() && it->is_string()) {
    entry["source"] = "clawhub";
    entry["registry"] = *it;
  }
  if (auto it = origin.find("installedVersion"); it != origin.end() && it->is_string()) {
    entry["installedVersion"] = *it;
  }
}

}  // namespace

std::string path_text(const fs::path& path) {
  return utf8_lossy(path.native());
}

Result<fs::path> default_install_root() {
  auto home = openclaw_home_dir();
  if (!home) return home.error();
  return *home / "workspace" / "skills";
}

Result<fs::path> resolve_install_root(std::string_view install_root) {
  const std::string_view trimmed = trim_unicode(install_root);
  fs::path root;
  if (trimmed.empty()) {
    auto fallback = default_install_root();
    if (!fallback) return fallback.error();
    root = *fallback;
  } else {
    root = fs::path(std::string(trimmed));
  }
  std::error_code ec;
  // Has to come before canonical, which fails on a path that does not exist.
  fs::create_directories(root, ec);
  if (ec) return make_error("无法创建或使用安装目录: " + error_text(ec));
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return make_error("安装根目录无效: " + error_text(ec));
  return canonical;
}

Result<std::string> validate_slug(std::string_view slug) {
  const std::string_view trimmed = trim_unicode(slug);
  if (trimmed.empty()) return make_error(std::string(kEmptySlug));
  // ".." is refused anywhere in the name, so "a..b" is turned down as well.
  if (trimmed.find_first_of("/\\") != std::string_view::npos ||
      trimmed.find("..") != std::string_view::npos) {
    return make_error(std::string(kSlugSeparator));
  }
  // "." is the root itself, and a NUL would cut the name short below the file system.
  if (trimmed == "." || trimmed.find('\0') != std::string_view::npos) {
    return make_error(std::string(kSlugDotOrNul));
  }
  return std::string(trimmed);
}

bool find_skill_md(const fs::path& folder, int depth) {
  // Depth counts the folder itself: 3 searches it, 2 its subfolders, 1 theirs, and 0 stops. This
  // bound also ends the search when links form a loop.
  if (depth <= 0) return false;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened counts as having no marker.
  if (ec) return false;
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    if (it->is_regular_file(kind) && ascii_lower(it->path().filename().native()) == "skill.md") {
      return true;
    }
    if (it->is_directory(kind)) folders.push_back(it->path());
  }
  return std::any_of(folders.begin(), folders.end(),
                     [depth](const fs::path& sub) { return find_skill_md(sub, depth - 1); });
}

Result<nlohmann::json> list_installed(std::string_view install_root) {
  auto root = resolve_install_root(install_root);
  if (!root) return root.error();
  std::error_code ec;
  if (!fs::is_directory(*root, ec)) return nlohmann::json::array();
  fs::directory_iterator it(*root, ec);
  if (ec) return make_error(error_text(ec));
  std::vector<nlohmann::json> skills;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return make_error(error_text(ec));
    // Looks at the entry itself, so a link to a skill folder is not listed.
    const fs::file_status own = it->symlink_status(ec);
    if (ec) return make_error(error_text(ec));
    const std::string name = it->path().filename().native();
    if (name.starts_with(kStagingPrefix)) continue;
    if (!fs::is_directory(own) || !find_skill_md(it->path(), kMarkerDepth)) continue;
    nlohmann::json entry = {{"slug", utf8_lossy(name)},
                            {"path", path_text(*root / name)},
                            {"source", "local"},
                            {"registry", nullptr},
                            {"installedVersion", nullptr}};
    read_origin(it->path(), entry);
    skills.push_back(std::move(entry));
  }
  // A failed increment turns the iterator into the end one, so the loop stops without reaching its
  // own check; without this line a partial list would pass as complete.
  if (ec) return make_error(error_text(ec));
  // Slugs can become equal once invalid bytes are replaced; the stable sort keeps such entries in
  // the order read.
  std::stable_sort(skills.begin(), skills.end(), [](const auto& a, const auto& b) {
    return a["slug"].template get_ref<const std::string&>() <
           b["slug"].template get_ref<const std::string&>();
  });
  return nlohmann::json(std::move(skills));
}

Status check_replaceable(const fs::path& root, const std::string& name) {
  const fs::path target = root / name;
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(target, ec);
  // A missing entry ends here with an error too, so callers must deal with that case beforehand.
  if (ec) return make_error(error_text(ec));
  if (fs::is_symlink(own)) {
    // Judged by where it leads; only the link itself is ever removed.
    const fs::path leads_to = fs::weakly_canonical(target, ec);
    if (ec) return make_error(error_text(ec));
    if (!strictly_below(root, leads_to)) return make_error(std::string(kOutsideRoot));
    return {};
  }
  const fs::path canonical = fs::canonical(target, ec);
  if (ec) return make_error(error_text(ec));
  if (!strictly_below(root, canonical)) return make_error(std::string(kOutsideRoot));
  if (!fs::is_directory(own)) return make_error(std::string(kNotASkill));
  const bool empty = fs::is_empty(canonical, ec);
  if (ec) return make_error(error_text(ec));
  // An empty folder may go without a marker; one with content and no marker is refused, so a slug
  // naming an ordinary folder does not delete it.
  if (!empty && !find_skill_md(canonical, kMarkerDepth)) return make_error(std::string(kNotASkill));
  return {};
}

Status remove_skill_entry(const fs::path& root, const std::string& name) {
  if (Status allowed = check_replaceable(root, name); !allowed) return allowed;
  const fs::path target = root / name;
  std::error_code ec;
  // remove_all takes a link away as itself, never what it points at.
  fs::remove_all(target, ec);
  if (ec) return make_error(error_text(ec));
  return {};
}

Status delete_skill(std::string_view install_root, std::string_view slug) {
  auto root = resolve_install_root(install_root);
  if (!root) return root.error();
  auto name = validate_slug(slug);
  if (!name) return name.error();
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(*root, ec);
  if (ec) return make_error(error_text(ec));
  // exists follows links, so a link that leads nowhere is reported as a missing skill.
  if (!fs::exists(canonical_root / *name, ec)) return make_error(std::string(kSkillMissing));
  return remove_skill_entry(canonical_root, *name);
}

}  // namespace tolvane::skills
