/*
 * Writes and reads zip archives through libzip and turns folder trees into comparable maps. The
 * writer builds an archive from a list of entries and reports failures as GoogleTest assertions.
 * The reader joins two views of one archive, first libzip's decoded entries, then flag and time
 * fields parsed from the raw central directory and matched to the entries by position. The tree
 * function describes each item as a text under its relative path, so two folders can be compared
 * with ==.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/zip_api.hpp"
#include "support/test_files.hpp"

// Zip archives for the backup and restore tests, written and read through libzip itself, and
// the OpenClaw home as a comparable picture.
namespace tolvane::testing {

namespace fs = std::filesystem;

// Throws when the library is not available, so callers use the reference without a check of their
// own.
inline const platform::ZipApi& zip() {
  auto api = platform::zip_api();
  if (!api) throw std::runtime_error(api.message());
  return **api;
}

struct ZipFixtureEntry {
  std::string name;  // ending in "/": a folder entry
  std::string bytes;
  bool stored = false;          // uncompressed, so its bytes can be found and spoiled in the file
  std::uint32_t unix_mode = 0;  // what the entry says it is, when set (e.g. 0120777, a link)
};

inline void write_zip(const fs::path& file, const std::vector<ZipFixtureEntry>& entries) {
  const platform::ZipApi& api = zip();
  int code = 0;
  // ZIP_TRUNCATE drops the content of an existing file, so the archive holds just the given
  // entries.
  zip_t* archive = api.open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << platform::zip_error_text(api, code);
  for (const auto& entry : entries) {
    zip_int64_t index = -1;
    if (entry.name.ends_with('/')) {
      index = api.dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip keeps a pointer to these bytes instead of copying them, and the 0 leaves their
      // ownership with the caller. They are read when the archive is closed, so the entries have
      // to live until then.
      zip_source_t* source =
          api.source_buffer_create(entry.bytes.data(), entry.bytes.size(), 0, nullptr);
      index = api.file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (entry.stored) api.set_file_compression(archive, index, ZIP_CM_STORE, 0);
      // The Unix mode belongs in the upper 16 bits of the external attributes: 0120777 is 0xA1FF
      // and is stored as 0xA1FF0000.
      if (entry.unix_mode != 0) {
        api.file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, entry.unix_mode << 16);
      }
    }
    ASSERT_GE(index, 0) << entry.name << ": " << api.strerror(archive);
  }
  // The archive is written to disk by this call, so errors in the data or the path can first show
  // here.
  ASSERT_EQ(api.close(archive), 0) << api.strerror(archive);
}

struct ZipReadEntry {
  std::string name;
  std::string bytes;
  std::uint16_t method = 0;
  std::time_t mtime = 0;
  std::uint8_t opsys = 0;
  std::uint32_t attributes = 0;
  bool utf8_flag = false;  // read from the central directory's own bytes
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};

// Starts at the highest byte and shifts it up as lower ones follow: the bytes 34 12 give 0x12,
// then 0x1234. A position past the end throws through at(), and the result has room for a size of
// up to 4.
inline std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

inline std::vector<ZipReadEntry> read_zip(const fs::path& file) {
  const platform::ZipApi& api = zip();
  std::vector<ZipReadEntry> entries;
  int code = 0;
  zip_t* archive = api.open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(archive, nullptr) << platform::zip_error_text(api, code);
  if (archive == nullptr) return entries;
  const zip_int64_t count = api.get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    ZipReadEntry entry;
    zip_stat_t stat;
    EXPECT_EQ(api.stat_index(archive, index, 0, &stat), 0);
    entry.name = stat.name;
    entry.method = stat.comp_method;
    entry.mtime = stat.mtime;
    api.file_get_external_attributes(archive, index, 0, &entry.opsys, &entry.attributes);
    zip_file_t* opened = api.fopen_index(archive, index, 0);
    char buffer[4096];
    // The length goes along with each chunk, so zero bytes inside an entry are kept.
    for (zip_int64_t n; (n = api.fread(opened, buffer, sizeof buffer)) > 0;) {
      entry.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    api.fclose(opened);
    entries.push_back(entry);
  }
  // Discarding closes the archive without writing anything back to the file.
  api.discard(archive);
  // The central directory, walked from the end record.
  const std::string bytes = read_file(file);
  // Searched from the back because the same four bytes may also occur inside an entry's data. The
  // end record holds the offset of the central directory at its byte 16.
  const std::size_t end = bytes.rfind(std::string("PK\5\6", 4));
  std::size_t at = little_endian(bytes, end + 16, 4);
  for (auto& entry : entries) {
    // The walk relies on the directory listing entries in libzip's index order. The signature
    // check shows when a wrong length has put it out of step.
    EXPECT_EQ(bytes.substr(at, 4), std::string("PK\1\2", 4));
    entry.utf8_flag = (little_endian(bytes, at + 8, 2) & 0x0800) != 0;
    entry.dos_time = static_cast<std::uint16_t>(little_endian(bytes, at + 12, 2));
    entry.dos_date = static_cast<std::uint16_t>(little_endian(bytes, at + 14, 2));
    // A directory header has 46 fixed bytes, then the name, the extra field and the comment. With
    // a name of 5 bytes and the other two empty, the next header starts 51 bytes on.
    at += 46 + little_endian(bytes, at + 28, 2) + little_endian(bytes, at + 30, 2) +
          little_endian(bytes, at + 32, 2);
  }
  return entries;
}

// Every item under `root` without following links: content (or link target) and mode.
inline std::map<std::string, std::string> tree_picture(const fs::path& root) {
  std::map<std::string, std::string> picture;
  std::error_code ec;
  // With an error code the walk ends on a failure instead of throwing, so a missing root gives an
  // empty picture.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status();
    const std::string name = it->path().lexically_relative(root).string();
    // The mode is printed in decimal: a folder with 0755 becomes "folder 493".
    const auto mode = static_cast<unsigned>(status.permissions());
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      what = "folder " + std::to_string(mode);
    } else {
      what = "file " + std::to_string(mode) + " " + read_file(it->path());
    }
    picture[name] = what;
  }
  return picture;
}

}  // namespace tolvane::testing
