#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The install root of the user's skills, one folder per skill named by its slug, and what may be
// read or removed there. Every path comes from the page: nothing here acts on the root itself or
// on anything outside it.
namespace tolvane::skills {

inline constexpr std::string_view kEmptySlug = "slug 不能为空";
inline constexpr std::string_view kSlugSeparator = "slug 不能包含路径分隔符或 ..";
inline constexpr std::string_view kSlugDotOrNul = "slug 不能是 . 或包含空字符";
inline constexpr std::string_view kSkillMissing = "技能目录不存在";
inline constexpr std::string_view kOutsideRoot = "拒绝删除：路径越界";
inline constexpr std::string_view kNotASkill = "拒绝删除：不是技能目录";
// Installs build a skill in a folder of this name inside the root; it is never a skill itself.
inline constexpr std::string_view kStagingPrefix = ".skill-install-";
// How deep every caller looks for the marker: the skill folder and two levels below it.
inline constexpr int kMarkerDepth = 3;

// `<OpenClaw home>/workspace/skills`, neither created nor canonicalized.
Result<std::filesystem::path> default_install_root();

// The page's root, trimmed (blank: the default), created with its parents and canonicalized.
Result<std::filesystem::path> resolve_install_root(std::string_view install_root);

// The trimmed slug when it names exactly one folder directly inside a root.
Result<std::string> validate_slug(std::string_view slug);

// Whether a file named SKILL.md in any ASCII letter case lies in `folder` or, with depth 3, up to
// two folder levels below it; each level's entries before its subfolders, links followed.
bool find_skill_md(const std::filesystem::path& folder, int depth);

// The skills of the root, sorted by slug bytes, with what their provenance file says.
Result<nlohmann::json> list_installed(std::string_view install_root);

// Whether `name` in the canonical `root` may be removed or replaced: a link is removed as a link
// (when it leads outside the root, not at all), a folder only when the marker search recognises it
// as a skill or it is empty. Refusals use the delete's texts.
Status check_replaceable(const std::filesystem::path& root, const std::string& name);

// Removes `name` in the canonical `root` when check_replaceable allows it; a link as itself.
Status remove_skill_entry(const std::filesystem::path& root, const std::string& name);

// The delete command: the skill `slug` of the root, when it exists and may go.
Status delete_skill(std::string_view install_root, std::string_view slug);

// The text of a path in answers: invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace tolvane::skills
