/*
 * Unpacks a zip through a table of libzip functions, from memory or from a file. Both entry points
 * open the archive read-only, hand the handle to an RAII owner and share one loop. That loop turns
 * each entry name into checked components, builds the target path from those alone, and then
 * creates a folder or inflates a file. A single running byte total passes through the whole loop,
 * so the size limit covers the archive and not each entry.
 */
#include "skills/zip_unpack.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/file_replace.hpp"
#include "platform/zip_api.hpp"

namespace tolvane::skills {
namespace {

namespace fs = std::filesystem;

// Owns a non-null handle. Discard closes the archive without writing anything back, on success and
// on every early return.
struct Archive {
  const platform::ZipApi& zip;
  zip_t* handle;
  ~Archive() { zip.discard(handle); }
};

// Closes the entry when write_entry returns, which is before the Archive owning its handle goes
// away.
struct EntryFile {
  const platform::ZipApi& zip;
  zip_file_t* handle;
  ~EntryFile() { zip.fclose(handle); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Matches "C:" and also "C:file", but not "1:" or a lone "C".
bool is_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') ||
          (component[0] >= 'a' && component[0] <= 'z'));
}

std::string unsafe(std::string_view name) {
  return "zip 内包含不安全路径: " + std::string(name);
}

// Inflates one entry into `target`, adding what it wrote to `total`.
Status write_entry(Archive& archive, zip_uint64_t index, const fs::path& target,
                   std::uint64_t& total, std::uint64_t max_unpacked) {
  // The entry is opened before the target, so one that cannot be opened leaves no empty file. Mode
  // "wb" truncates: of two entries with the same path, the later one wins.
  zip_file_t* opened = archive.zip.fopen_index(archive.handle, index, 0);
  if (opened == nullptr) return make_error(archive.zip.strerror(archive.handle));
  EntryFile entry{archive.zip, opened};
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
  if (!out) return make_error(platform::os_error_text(errno));
  std::array<char, 65536> buffer;
  for (;;) {
    const zip_int64_t n = archive.zip.fread(entry.handle, buffer.data(), buffer.size());
    if (n < 0) return make_error(archive.zip.file_strerror(entry.handle));
    if (n == 0) break;
    // Counted before the write, so the chunk that crosses the limit never reaches the disk. With a
    // limit of 100000, a chunk of 65536 passes, and a second one brings the total to 131072 and
    // fails.
    total += static_cast<std::uint64_t>(n);
    if (total > max_unpacked) return make_error("zip 解压后的内容超过 1GB");
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) !=
        static_cast<size_t>(n)) {
      return make_error(platform::os_error_text(errno));
    }
  }
  // Buffered data may only fail to reach the disk at close, so the result is checked here. The
  // release keeps the deleter from closing the file a second time.
  if (std::fclose(out.release()) != 0) return make_error(platform::os_error_text(errno));
  return {};
}

// Stops at the first failure and leaves what earlier entries wrote in the folder; removing it is
// up to the caller.
Status unpack(Archive& archive, const fs::path& folder, std::uint64_t max_unpacked) {
  const zip_int64_t count = archive.zip.get_num_entries(archive.handle, 0);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    const char* raw = archive.zip.get_name(archive.handle, index, 0);
    if (raw == nullptr || archive.zip.stat_index(archive.handle, index, 0, &stat) != 0) {
      return make_error(archive.zip.strerror(archive.handle));
    }
    const std::string_view name = raw;
    auto components = safe_entry_components(name);
    if (!components) return make_error(unsafe(name));
    // Joining an absolute path with /= would discard the folder; components hold no separator, so
    // each join only goes deeper.
    fs::path target = folder;
    for (const auto& component : *components) target /= component;
    std::error_code ec;
    if (name.ends_with('/') || name.ends_with('\\')) {
      fs::create_directories(target, ec);
      if (ec) return make_error(platform::os_error_text(ec.value()));
      continue;
    }
    // A file name that is only "." components would land on the folder itself.
    if (components->empty()) return make_error(platform::os_error_text(EISDIR));
    // An archive may list "a/b.txt" without an entry for "a/", so parents are made here too.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return make_error(platform::os_error_text(ec.value()));
    if (Status written = write_entry(archive, index, target, total, max_unpacked); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace

// Rejects a name with ".." outright instead of resolving it: "a/../b" gives nothing, while
// "a\./b//c.txt" gives a, b, c.txt.
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;
  std::vector<std::string> components;
  size_t start = 0;
  // With <=, "a/" takes one more round at start 2, finds an empty component and drops it; start
  // then becomes 3 and the loop ends. An empty name yields an empty list, not a rejection.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (component == ".." || is_drive_prefix(component)) return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

Status unpack_zip_bytes(std::span<const unsigned char> bytes, const fs::path& folder,
                        std::uint64_t max_unpacked) {
  auto api = platform::zip_api();
  if (!api) return make_error("zip 解析失败: " + api.message());
  const platform::ZipApi& zip = **api;
  zip_error_t error;
  zip.error_init_with_code(&error, ZIP_ER_OK);
  // The 0 tells libzip not to free the buffer. It reads from the caller's bytes, which must stay
  // valid until the archive is closed on return.
  zip_source_t* source = zip.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* handle = source == nullptr ? nullptr : zip.open_from_source(source, ZIP_RDONLY, &error);
  if (handle == nullptr) {
    // The text belongs to the error object, so it is copied before error_fini. The source is freed
    // here because libzip takes it over only when the open succeeds.
    std::string why = zip.error_strerror(&error);
    zip.error_fini(&error);
    if (source != nullptr) zip.source_free(source);
    return make_error("zip 解析失败: " + why);
  }
  zip.error_fini(&error);
  Archive archive{zip, handle};
  return unpack(archive, folder, max_unpacked);
}

Status unpack_zip_file(const fs::path& file, const fs::path& folder, std::uint64_t max_unpacked) {
  auto api = platform::zip_api();
  if (!api) return make_error("zip 解析失败: " + api.message());
  const platform::ZipApi& zip = **api;
  int code = 0;
  zip_t* handle = zip.open(file.c_str(), ZIP_RDONLY, &code);
  if (handle == nullptr) return make_error("zip 解析失败: " + platform::zip_error_text(zip, code));
  Archive archive{zip, handle};
  return unpack(archive, folder, max_unpacked);
}

}  // namespace tolvane::skills
