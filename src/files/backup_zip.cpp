#include "files/backup_zip.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <string>
#include <system_error>

#include "common/text.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_dir.hpp"
#include "platform/zip_api.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoHome = ".openclaw 目录不存在，尚无配置可备份";
constexpr zip_uint32_t kRegularFileReadableByAll = 0100644;
constexpr zip_uint32_t kDeflateLevel = 6;

nlohmann::json failure(const std::string& text) {
  return {{"ok", false}, {"error", utf8_lossy(text)}};
}

bool home_exists(const fs::path& home) {
  std::error_code ec;
  return fs::exists(fs::status(home, ec));
}

// The earliest time a zip entry can carry. libzip turns the time back into a DOS date in local
// time, so it is given in local time too.
std::time_t zip_epoch() {
  std::tm midnight{};
  midnight.tm_year = 80;
  midnight.tm_mday = 1;
  midnight.tm_isdst = -1;
  return std::mktime(&midnight);
}

// libzip writes no file at all for an archive without entries; a backup of an empty home is
// still a valid zip: the end-of-central-directory record alone.
Status write_empty_zip(const fs::path& file) {
  static const char kEmpty[22] = {'P', 'K', 5, 6};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(kEmpty, sizeof kEmpty);
  out.close();
  if (!out) return make_error("创建备份文件失败：" + platform::os_error_text(EIO));
  return {};
}

Status add_entries(const platform::ZipApi& zip, zip_t* archive,
                   const std::vector<BackupItem>& list) {
  const std::time_t epoch = zip_epoch();
  for (const BackupItem& item : list) {
    // libzip reads the file only when the archive is closed, one file at a time, so memory
    // never holds more than a buffer of it; a file gone by now is named here all the same.
    auto kind = platform::file_kind(item.path);
    if (!kind || *kind != platform::FileKind::Regular) {
      const std::string why = !kind ? kind.message()
                              : *kind == platform::FileKind::Missing
                                  ? platform::os_error_text(ENOENT)
                                  : platform::os_error_text(EINVAL);
      return make_error("读取文件失败（" + item.path.string() + "）：" + why);
    }
    zip_error_t error;
    zip_source_t* source = zip.source_file_create(item.path.c_str(), 0, -1, &error);
    if (source == nullptr) {
      std::string text = zip.error_strerror(&error);
      zip.error_fini(&error);
      return make_error("读取文件失败（" + item.path.string() + "）：" + text);
    }
    const zip_int64_t index = zip.file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip.source_free(source);
    const auto at = static_cast<zip_uint64_t>(index);
    if (index < 0 || zip.set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip.file_set_mtime(archive, at, epoch, 0) != 0 ||
        zip.file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                         kRegularFileReadableByAll << 16) != 0) {
      return make_error("压缩条目失败（" + item.name + "）：" + zip.strerror(archive));
    }
  }
  return {};
}

Status write_archive(const std::vector<BackupItem>& list, const fs::path& file) {
  if (list.empty()) return write_empty_zip(file);
  auto zip = platform::zip_api();
  if (!zip) return make_error("创建备份文件失败：" + zip.message());
  int code = 0;
  // The file exists already (created private); libzip writes beside it and renames over it,
  // giving its own temporary file the mode of the one it replaces.
  zip_t* archive = (*zip)->open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    return make_error("创建备份文件失败：" + platform::zip_error_text(**zip, code));
  }
  if (Status added = add_entries(**zip, archive, list); !added) {
    (*zip)->discard(archive);
    return added;
  }
  if ((*zip)->close(archive) != 0) {
    Error error = make_error(std::string("完成压缩失败：") + (*zip)->strerror(archive));
    (*zip)->discard(archive);
    return error;
  }
  return {};
}

}  // namespace

platform::FileFilter backup_file_filter() {
  return {"Tolvane 备份", {"zip"}};
}

nlohmann::json estimate_backup_size() {
  auto home = openclaw_home_dir();
  if (!home) return failure(home.message());
  if (!home_exists(*home)) return {{"ok", true}, {"bytes", 0}, {"fileCount", 0}};
  std::vector<BackupItem> list;
  if (Status collected = collect_backup_files(*home, *home, list); !collected) {
    return failure(collected.message());
  }
  std::uintmax_t bytes = 0;
  for (const BackupItem& item : list) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(item.path, ec);
    if (!ec) bytes += size;
  }
  return {{"ok", true}, {"bytes", bytes}, {"fileCount", list.size()}};
}

nlohmann::json backup_openclaw_home() {
  auto home = openclaw_home_dir();
  if (!home) return failure(home.message());
  if (!home_exists(*home)) return failure(std::string(kNoHome));
  platform::SaveFileRequest request;
  request.filters = {backup_file_filter()};
  request.suggested_name = std::string(kBackupMark) + backup_timestamp() + ".zip";
  auto chosen = platform::file_dialogs().save_file(request);
  if (!chosen) return {{"ok", false}, {"cancelled", true}};
  std::vector<BackupItem> list;
  if (Status collected = collect_backup_files(*home, *home, list); !collected) {
    return failure("扫描目录失败：" + collected.message());
  }
  // A backup chosen to replace a file of the home must not pack the file it replaces.
  if (auto replaced = platform::file_identity(*chosen)) {
    std::erase_if(list, [&](const BackupItem& item) {
      auto identity = platform::file_identity(item.path);
      return identity && *identity == *replaced;
    });
  }
  if (Status written = write_backup_zip(list, *chosen); !written) {
    return failure(written.message());
  }
  return {{"ok", true}, {"savedPath", utf8_lossy(chosen->native())}, {"fileCount", list.size()}};
}

Status write_backup_zip(const std::vector<BackupItem>& list, const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Named as a backup, so a backup of a home it lies in never packs it; not after the chosen
  // name, which may already be as long as a name can be.
  auto temporary = platform::make_private_temp_file(folder, "." + std::string(kBackupMark));
  if (!temporary) return make_error("创建备份文件失败：" + temporary.message());
  Status written = write_archive(list, *temporary);
  std::error_code ec;
  if (written) {
    fs::rename(*temporary, target, ec);
    if (ec) written = make_error("完成压缩失败：" + platform::os_error_text(ec.value()));
  }
  if (!written) fs::remove(*temporary, ec);
  return written;
}

}  // namespace tolvane::files
