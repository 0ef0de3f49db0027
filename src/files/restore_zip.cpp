/*
 * Unpacks a zip archive into the home in phases, each of which stops at its first failure.
 * plan_entries turns the archive into a list of entries and checks their targets, check_free_space
 * compares the summed sizes with the disk, stage_all inflates the files into the staging folder
 * and move_all puts them in place. The list carries index, kind, path and size from phase to
 * phase, so later phases rely on what planning proved. restore runs them in that order, and
 * restore_archive_into_home turns the outcome into JSON.
 */
#include "files/restore_zip.hpp"

#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "common/text.hpp"
#include "files/backup_zip.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_dir.hpp"
#include "platform/restore_target.hpp"
#include "platform/zip_api.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

using platform::TargetPath;

// Skipped entries stay in the list: they are opened while staging, but nothing is written for
// them.
enum class EntryKind { Skipped, Folder, File };

struct Entry {
  zip_uint64_t index = 0;
  EntryKind kind = EntryKind::Skipped;
  std::string name;
  TargetPath path;
  zip_uint64_t size = 0;
};

// Owns the open libzip handle, which must not be null, and closes it without writing changes. Pass
// it by reference: a copy would discard the same handle twice.
struct Archive {
  const platform::ZipApi& zip;
  zip_t* handle;
  ~Archive() { zip.discard(handle); }
};

// Joins the first `count` components, each closed by "/", so {"a", "b"} gives "a/b/" and {"ab"}
// gives "ab/". Components hold no "/" themselves, so different paths cannot share a key. `count`
// must not exceed the path's size.
std::string key_of(const TargetPath& path, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) key += path[i] + '/';
  return key;
}

// Built from the index, which is unique in the archive, so two entries with the same name do not
// collide in the staging folder. Staging and moving both take the name from here and must keep
// agreeing on it.
std::string staged_name(const Entry& entry) {
  return "e" + std::to_string(entry.index);
}

std::string entry_error(zip_uint64_t index, const std::string& why) {
  return "读取条目 " + std::to_string(index) + " 失败：" + why;
}

// Reads every name and checks, before anything is written, that each entry can land where it
// names: no file where a folder must go, nor a folder where a file must. Notes the links on the
// way, as they are before the restore changes anything.
Result<std::vector<Entry>> plan_entries(Archive& archive, platform::RestoreTarget& target) {
  const zip_int64_t count = archive.zip.get_num_entries(archive.handle, 0);
  std::vector<Entry> entries;
  // Keys of the paths planned so far: `files` has the file entries, `folders` the folder entries
  // and the parents of both kinds. They catch entries that contradict each other, while the
  // target's own checks look at what is already in the home.
  std::set<std::string> files;
  std::set<std::string> folders;
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry entry;
    entry.index = static_cast<zip_uint64_t>(i);
    const char* name = archive.zip.get_name(archive.handle, entry.index, 0);
    zip_stat_t stat;
    if (name == nullptr || archive.zip.stat_index(archive.handle, entry.index, 0, &stat) != 0) {
      return make_error(entry_error(entry.index, archive.zip.strerror(archive.handle)));
    }
    entry.name = name;
    // An entry without a stated size counts as 0. stage_entry takes this as the upper limit, so
    // such an entry fails on its first byte.
    entry.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    // An unsafe name leaves the kind at Skipped and the path empty, so neither branch below runs
    // for it.
    if (!is_unsafe_entry_name(entry.name)) {
      entry.path = entry_components(entry.name);
      entry.kind = entry.name.ends_with('/') ? EntryKind::Folder : EntryKind::File;
    }
    const std::size_t depth = entry.path.size();
    if (entry.kind == EntryKind::Folder) {
      // Runs up to the folder itself: "a/b/" tests "a/" and then "a/b/" against the files.
      for (std::size_t k = 1; k <= depth; ++k) {
        if (files.contains(key_of(entry.path, k))) {
          return make_error("创建目录失败（" + entry.name + "）：" +
                            platform::os_error_text(ENOTDIR));
        }
        folders.insert(key_of(entry.path, k));
      }
      if (Status ok = target.check_folders(entry.path, depth); !ok) {
        return make_error("创建目录失败（" + entry.name + "）：" + ok.message());
      }
    } else if (entry.kind == EntryKind::File) {
      // A name such as "." has no components and so nothing to create. Refusing it here also keeps
      // `depth - 1` below, and again in move_all, from wrapping around.
      if (depth == 0 || folders.contains(key_of(entry.path, depth))) {
        return make_error("创建文件失败（" + entry.name + "）：" + platform::os_error_text(EISDIR));
      }
      // Parents only: "a/b.txt" puts "a/" among the folders and "a/b.txt/" among the files.
      for (std::size_t k = 1; k < depth; ++k) {
        if (files.contains(key_of(entry.path, k))) {
          return make_error("创建父目录失败：" + platform::os_error_text(ENOTDIR));
        }
        folders.insert(key_of(entry.path, k));
      }
      files.insert(key_of(entry.path, depth));
      if (Status ok = target.check_folders(entry.path, depth - 1); !ok) {
        return make_error("创建父目录失败：" + ok.message());
      }
      if (Status ok = target.check_file(entry.path); !ok) {
        return make_error("创建文件失败（" + entry.name + "）：" + ok.message());
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The entries' bytes must fit in the space the home's file system has free.
Status check_free_space(const std::vector<Entry>& entries, const fs::path& home) {
  zip_uint64_t total = 0;
  for (const Entry& entry : entries) {
    if (entry.kind != EntryKind::File) continue;
    // Compared by subtraction because `total + entry.size` could wrap around and pass as a small
    // sum. With 10 left below the maximum, an entry of 11 bytes is refused.
    if (entry.size > std::numeric_limits<zip_uint64_t>::max() - total) {
      return make_error("写入文件失败：" + platform::os_error_text(ENOSPC));
    }
    total += entry.size;
  }
  std::error_code ec;
  // Needs the home to exist, which restore_archive_into_home sees to first. Space that replaced
  // files would give back is not counted, as the staged files lie beside them for a while.
  const fs::space_info space = fs::space(home, ec);
  if (ec) return make_error("写入文件失败：" + platform::os_error_text(ec.value()));
  if (total > space.available) {
    return make_error("写入文件失败：" + platform::os_error_text(ENOSPC));
  }
  return {};
}

// Inflates one entry into its staged file. libzip checks the CRC once the last byte is read.
Status stage_entry(Archive& archive, const Entry& entry, zip_file_t* file,
                   platform::StagingFolder& staging, const RestoreSeams& seams, int& writes) {
  auto staged = staging.create_file(staged_name(entry));
  if (!staged) return make_error("创建文件失败（" + entry.name + "）：" + staged.message());
  std::array<char, 65536> buffer;
  zip_uint64_t inflated = 0;
  for (;;) {
    const zip_int64_t n = archive.zip.fread(file, buffer.data(), buffer.size());
    if (n < 0)
      return make_error(std::string("读取条目内容失败：") + archive.zip.file_strerror(file));
    if (n == 0) break;
    inflated += static_cast<zip_uint64_t>(n);
    // More bytes than the entry declares would outgrow the free space checked before.
    if (inflated > entry.size) {
      return make_error("读取条目内容失败：" +
                        platform::zip_error_text(archive.zip, ZIP_ER_INCONS));
    }
    // `writes` runs on across entries, so the seam counts over the whole archive: if the first
    // file takes 3 writes, `fail_write_at` 3 hits the first write of the next one. The default -1
    // never matches, as counting starts at 0.
    if (writes++ == seams.fail_write_at) {
      return make_error("写入文件失败：" + platform::os_error_text(EIO));
    }
    if (Status ok = staged->write({buffer.data(), static_cast<std::size_t>(n)}); !ok) {
      return make_error("写入文件失败：" + ok.message());
    }
  }
  if (Status ok = staged->finish(); !ok) return make_error("写入文件失败：" + ok.message());
  return {};
}

// Opens folders and skipped entries too, so one that libzip cannot open ends the restore before
// the first move.
Status stage_all(Archive& archive, const std::vector<Entry>& entries,
                 platform::StagingFolder& staging, const RestoreSeams& seams) {
  int writes = 0;
  for (const Entry& entry : entries) {
    zip_file_t* file = archive.zip.fopen_index(archive.handle, entry.index, 0);
    if (file == nullptr) {
      return make_error(entry_error(entry.index, archive.zip.strerror(archive.handle)));
    }
    Status staged = entry.kind == EntryKind::File
                        ? stage_entry(archive, entry, file, staging, seams, writes)
                        : Status{};
    // Closed before the result is looked at, so success and failure both release it. stage_entry
    // has built its message by then, while the file was still open.
    archive.zip.fclose(file);
    if (!staged) return staged;
  }
  return {};
}

// Goes in archive order, so of several entries for one path the last is moved last. Parents are
// opened for each file, since an archive need not list its folders.
Status move_all(const std::vector<Entry>& entries, platform::RestoreTarget& target,
                platform::StagingFolder& staging) {
  for (const Entry& entry : entries) {
    const std::size_t depth = entry.path.size();
    if (entry.kind == EntryKind::Folder) {
      if (auto made = target.open_folders(entry.path, depth); !made) {
        return make_error("创建目录失败（" + entry.name + "）：" + made.message());
      }
    } else if (entry.kind == EntryKind::File) {
      auto parent = target.open_folders(entry.path, depth - 1);
      if (!parent) return make_error("创建父目录失败：" + parent.message());
      if (Status moved = target.move_in(*parent, staging, staged_name(entry), entry.path); !moved) {
        return make_error("创建文件失败（" + entry.name + "）：" + moved.message());
      }
    }
  }
  return {};
}

// Sets `count` before the phases that may fail; the caller uses it only on success.
Status restore(const fs::path& archive_path, const fs::path& home, const RestoreSeams& seams,
               zip_int64_t& count) {
  auto zip = platform::zip_api();
  if (!zip) return make_error("读取压缩文件失败：" + zip.message());
  // Looked at before libzip opens the path, so a missing file and a folder each get a definite
  // message.
  auto kind = platform::file_kind(archive_path);
  if (!kind) return make_error("打开备份文件失败：" + kind.message());
  if (*kind == platform::FileKind::Missing) {
    return make_error("打开备份文件失败：" + platform::os_error_text(ENOENT));
  }
  if (*kind != platform::FileKind::Regular) {
    return make_error("读取压缩文件失败：" + platform::zip_error_text(**zip, ZIP_ER_NOZIP));
  }
  int code = 0;
  zip_t* handle = (*zip)->open(archive_path.c_str(), ZIP_RDONLY, &code);
  if (handle == nullptr) {
    return make_error((code == ZIP_ER_OPEN ? "打开备份文件失败：" : "读取压缩文件失败：") +
                      platform::zip_error_text(**zip, code));
  }
  // From here on, every return discards the handle.
  Archive archive{**zip, handle};
  count = (*zip)->get_num_entries(handle, 0);
  auto target = platform::RestoreTarget::open(home);
  if (!target) return make_error("创建目标目录失败：" + target.message());
  auto entries = plan_entries(archive, *target);
  if (!entries) return entries.error();
  if (Status space = check_free_space(*entries, home); !space) return space;
  auto staging = platform::StagingFolder::create(home, kRestoreStagingPrefix);
  if (!staging) return make_error("创建目标目录失败：" + staging.message());
  if (Status staged = stage_all(archive, *entries, *staging, seams); !staged) return staged;
  // Tested first because calling an empty std::function throws.
  if (seams.before_moves) seams.before_moves();
  return move_all(*entries, *target, *staging);
}

}  // namespace

// The size test comes before name[1] is read. "C:x" is refused and "1:x" is not; "notes..txt" is
// refused as well, since ".." need not be a whole component.
bool is_unsafe_entry_name(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return drive || name.find("..") != std::string_view::npos;
}

// The loop runs one step past the end, which closes the last part as a separator would. "a//./b"
// gives "a", an empty part, "." and "b", of which "a" and "b" stay.
std::vector<std::string> entry_components(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    std::string_view part = name.substr(start, i - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = i + 1;
  }
  return parts;
}

nlohmann::json restore_openclaw_home() {
  platform::OpenFileRequest request;
  request.filters = {backup_file_filter()};
  auto chosen = platform::file_dialogs().open_file(request);
  if (!chosen) return {{"ok", false}, {"cancelled", true}};
  return restore_archive_into_home(*chosen);
}

nlohmann::json restore_archive_into_home(const fs::path& archive, const RestoreSeams& seams) {
  auto home = openclaw_home_dir();
  if (!home) return {{"ok", false}, {"error", home.message()}};
  if (Status made = platform::make_private_folders(*home); !made) {
    return {{"ok", false}, {"error", utf8_lossy("创建目标目录失败：" + made.message())}};
  }
  zip_int64_t count = 0;
  if (Status restored = restore(archive, *home, seams, count); !restored) {
    // Messages can carry entry names with arbitrary bytes, and nlohmann::json throws on invalid
    // UTF-8 when it is dumped.
    return {{"ok", false}, {"error", utf8_lossy(restored.message())}};
  }
  return {{"ok", true}, {"restoredFrom", utf8_lossy(archive.native())}, {"fileCount", count}};
}

}  // namespace tolvane::files
