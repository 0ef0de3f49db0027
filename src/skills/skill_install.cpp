/*
 * Installs a skill from a zip file, base64 zip text or a folder. Each entry point resolves the
 * target and checks its source, then gives install_staged a function that fills a new staging
 * folder inside the install root. Only when the content is complete does swap_in move it to the
 * skill's place, so a failed unpack or copy leaves the installed skill as it was. The staging
 * folder, along with the replaced skill moved into it, is removed when install_staged returns.
 */
#include "skills/skill_install.hpp"

#include <cstdio>
#include <memory>
#include <system_error>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_dir.hpp"
#include "skills/skill_folders.hpp"
#include "skills/zip_unpack.hpp"

namespace tolvane::skills {
namespace {

namespace fs = std::filesystem;

// Marks errors met before the new content is moved, while the previous skill is being examined or
// set aside.
constexpr std::string_view kReplaceFailed = "覆盖已有技能失败: ";

std::string error_text(const std::error_code& ec) {
  return platform::os_error_text(ec.value());
}

// A canonical root and a validated slug; the other functions join the two without checking them
// again.
struct Target {
  fs::path root;
  std::string name;
};

Result<Target> resolve_target(std::string_view install_root, std::string_view slug) {
  auto root = resolve_install_root(install_root);
  if (!root) return root.error();
  auto name = validate_slug(slug);
  if (!name) return name.error();
  return Target{*root, *name};
}

// The staging folder, removed with whatever is in it when the install ends either way.
class Staging {
 public:
  explicit Staging(fs::path folder) : folder_(std::move(folder)) {}
  // Removal errors are dropped, since a destructor has no way to return them. A leftover folder
  // keeps the staging prefix, which the listing skips.
  ~Staging() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // A copy would delete the folder while the first object still uses it.
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
};

// Moves the previous skill aside, renames the new content into its place, and puts the previous
// one back when that fails.
Status swap_in(const Target& target, const fs::path& content, const fs::path& staging) {
  const fs::path skill = target.root / target.name;
  std::error_code ec;
  const fs::file_type old_type = fs::symlink_status(skill, ec).type();
  // A missing skill may come with an error code as well, but it is the normal case of a first
  // install, so only other errors stop here.
  if (ec && old_type != fs::file_type::not_found) {
    return make_error(std::string(kReplaceFailed) + error_text(ec));
  }
  const bool had_old = old_type != fs::file_type::not_found;
  const fs::path old = staging / "previous";
  if (had_old) {
    // Overwriting follows the same rules as deleting: a folder with content but no marker, or a
    // link leading outside the root, is not replaced.
    if (Status allowed = check_replaceable(target.root, target.name); !allowed) {
      return make_error(std::string(kReplaceFailed) + allowed.message());
    }
    // The old skill becomes part of the staging folder and is deleted with it after a successful
    // swap. A link is moved as a link.
    fs::rename(skill, old, ec);
    if (ec) return make_error(std::string(kReplaceFailed) + error_text(ec));
  }
  fs::rename(content, skill, ec);
  if (ec) {
    std::error_code ignored;
    if (had_old) fs::rename(old, skill, ignored);
    return make_error(error_text(ec));
  }
  return {};
}

nlohmann::json installed(const Target& target) {
  return {{"ok", true}, {"path", path_text(target.root / target.name)}};
}

using Fill = std::function<Status(const fs::path& content)>;

Result<nlohmann::json> install_staged(const Target& target, const Fill& fill,
                                      const BeforeSwap& before_swap) {
  // Created inside the root so that the renames in swap_in stay within one folder tree and need no
  // copying.
  auto folder = platform::make_private_dir(target.root, kStagingPrefix);
  if (!folder) return folder.error();
  Staging staging(*folder);
  // The content gets its own subfolder because swap_in also parks the old skill in the staging
  // folder, as "previous".
  const fs::path content = staging.folder() / "skill";
  std::error_code ec;
  fs::create_directory(content, ec);
  if (ec) return make_error(error_text(ec));
  if (Status filled = fill(content); !filled) return filled.error();
  // The hook sees the finished content, and an error from it stops the install before the existing
  // skill is touched.
  if (before_swap) {
    if (Status ok = before_swap(content); !ok) return ok.error();
  }
  if (Status swapped = swap_in(target, content, staging.folder()); !swapped) {
    return swapped.error();
  }
  return installed(target);
}

// Passes an unpacking error through first, then requires the marker, so an archive without one
// never replaces a skill.
Status unpacked_with_marker(Status unpacked, const fs::path& content) {
  if (!unpacked) return unpacked;
  if (!find_skill_md(content, kMarkerDepth)) return make_error(std::string(kNoMarkerInZip));
  return {};
}

Result<nlohmann::json> with_origin(Result<nlohmann::json> result, const Target& target,
                                   const std::optional<nlohmann::json>& origin) {
  // A failed install keeps its own error, and no file is written for it.
  if (!result || !origin || origin->is_null()) return result;
  if (Status written = write_origin_file(target.root / target.name, *origin); !written) {
    return written.error();
  }
  return result;
}

// Whether one canonical path is the other or lies below it.
bool same_or_below(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    // If `inner` runs out first it is the shorter path and cannot lie below `outer`; equal paths
    // finish the loop and give true.
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

Result<nlohmann::json> install_zip_path(std::string_view install_root, std::string_view slug,
                                        std::string_view zip_path) {
  auto target = resolve_target(install_root, slug);
  if (!target) return target.error();
  std::error_code ec;
  const fs::path file = fs::canonical(fs::path(std::string(trim_unicode(zip_path))), ec);
  if (ec) return make_error("zip 文件无效: " + error_text(ec));
  if (!fs::is_regular_file(file, ec)) return make_error("zip 路径不是文件");
  // Measured before anything is read: a file far over the limit is never opened.
  const auto size = fs::file_size(file, ec);
  if (ec) return make_error(error_text(ec));
  if (size > kMaxZipBytes) return make_error(std::string(kZipTooLarge));
  return install_staged(*target,
                        [&](const fs::path& content) {
                          return unpacked_with_marker(unpack_zip_file(file, content), content);
                        },
                        {});
}

Result<nlohmann::json> install_zip_base64(std::string_view install_root, std::string_view slug,
                                          std::string_view zip_base64,
                                          const std::optional<nlohmann::json>& origin,
                                          const BeforeSwap& before_swap) {
  auto target = resolve_target(install_root, slug);
  if (!target) return target.error();
  // Tested on the raw text, so oversized input is refused before memory is spent on decoding it.
  if (zip_base64.size() > kMaxZipBase64) return make_error(std::string(kZipTooLarge));
  auto bytes = base64_decode_explained(trim_unicode(zip_base64));
  if (!bytes) return make_error("zip Base64 解码失败: " + bytes.message());
  // The text limit bounds the decoded size only roughly, so the bytes are measured again.
  if (bytes->size() > kMaxZipBytes) return make_error(std::string(kZipTooLarge));
  auto result = install_staged(
      *target,
      [&](const fs::path& content) {
        // `bytes` is captured by reference, which works because install_staged runs the function
        // before it returns.
        return unpacked_with_marker(unpack_zip_bytes(*bytes, content), content);
      },
      before_swap);
  // Written after the swap, since the file goes into the skill's final folder.
  return with_origin(std::move(result), *target, origin);
}

Result<nlohmann::json> install_from_folder(std::string_view install_root, std::string_view slug,
                                           std::string_view source_path) {
  auto target = resolve_target(install_root, slug);
  if (!target) return target.error();
  std::error_code ec;
  const fs::path source = fs::canonical(fs::path(std::string(trim_unicode(source_path))), ec);
  if (ec) return make_error("源目录无效: " + error_text(ec));
  if (!fs::is_directory(source, ec)) return make_error("源路径不是目录");
  // Checked on the source, before a staging folder is made or anything is copied.
  if (!find_skill_md(source, kMarkerDepth)) return make_error("源目录中未找到 SKILL.md");
  // A source inside the skill folder would go with it; one around it would copy into itself.
  const fs::path skill = target->root / target->name;
  const fs::path skill_resolved = fs::weakly_canonical(skill, ec);
  // Both spellings are needed because `source` is canonical. If the skill is a link to "/data/foo"
  // and the source is "/data/foo", only the resolved path shows the overlap. When resolving fails,
  // the plain path is simply tested twice.
  for (const fs::path& place : {skill, ec ? skill : skill_resolved}) {
    if (same_or_below(place, source) || same_or_below(source, place)) {
      return make_error(std::string(kSourceOverlaps));
    }
  }
  return install_staged(
      *target, [&](const fs::path& content) { return copy_dir_recursive(source, content); }, {});
}

Status write_origin_file(const fs::path& skill, const nlohmann::json& origin) {
  const fs::path folder = skill / ".clawhub";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return make_error(error_text(ec));
  std::string text;
  // dump throws on strings that are not valid UTF-8; caught here, it becomes an ordinary error
  // before the file is opened.
  try {
    text = origin.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return make_error(e.what());
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(
      std::fopen((folder / "origin.json").c_str(), "wb"), std::fclose);
  if (!out) return make_error(platform::os_error_text(errno));
  if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) {
    return make_error(platform::os_error_text(errno));
  }
  // Closed by hand because buffered data may only be written now, so a full disk can first show up
  // here. release keeps the pointer from closing the file a second time.
  if (std::fclose(out.release()) != 0) return make_error(platform::os_error_text(errno));
  return {};
}

Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return make_error(error_text(ec));
  fs::directory_iterator it(source, ec);
  if (ec) return make_error(error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return make_error(error_text(ec));
    // The entry itself is examined, so a link to a folder is not descended into and link loops
    // cannot recurse.
    const fs::file_status own = it->symlink_status(ec);
    if (ec) return make_error(error_text(ec));
    const fs::path to = target / it->path().filename();
    if (fs::is_directory(own)) {
      if (Status copied = copy_dir_recursive(it->path(), to); !copied) return copied;
      continue;
    }
    // Links are followed here: one to a file is copied as that file's content, and one to a folder
    // makes the copy fail.
    fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
    if (ec) return make_error(error_text(ec));
  }
  // Catches an increment that failed and ended the loop, which would otherwise pass a partial copy
  // as a full one.
  if (ec) return make_error(error_text(ec));
  return {};
}

}  // namespace tolvane::skills
