/*
 * Creates folders and files that only the current user can use, and takes access to existing ones
 * away from others. Temporary names come from the system's own templates, so a name in use is
 * never taken over. PrivateFile ties a new file to an open stream: create() checks the folder
 * first, and the object then owns the stream and closes it, while the file itself stays on disk.
 */
#include "platform/private_dir.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_replace.hpp"

namespace tolvane::platform {
namespace {

Error errno_error(int code) {
  return make_error(std::system_category().message(code));
}

Error os_error(int code) {
  return make_error(os_error_text(code));
}

constexpr mode_t kPrivateFolderMode = S_IRWXU;

// Clears group and other bits of what `path` names, when it is this user's.
Status close_to_others(const std::filesystem::path& path, const struct stat& info) {
  // Something owned by another user is left as it is and counts as success. For an own file of
  // mode 0644 the test finds 044, and the chmod below makes it 0600.
  if (info.st_uid != geteuid() || (info.st_mode & 077) == 0) return {};
  if (chmod(path.c_str(), info.st_mode & 07700) != 0) return os_error(errno);
  return {};
}

}  // namespace

Status make_private_folders(const std::filesystem::path& folder, ExistingFolder existing) {
  struct stat info {};
  // When the folder exists, nothing is created and its parents are not touched; stat follows
  // links, so a link to a folder counts as one.
  if (stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
    return existing == ExistingFolder::CloseToOthers ? close_to_others(folder, info) : Status{};
  }
  std::filesystem::path built;
  // For /a/b this tries /, /a and /a/b in turn. Parents that exist keep their mode; only folders
  // made here become 0700.
  for (const auto& part : folder) {
    built /= part;
    if (mkdir(built.c_str(), kPrivateFolderMode) == 0) {
      // The umask may have taken bits the owner needs; a new folder is exactly 0700.
      if (chmod(built.c_str(), kPrivateFolderMode) != 0) return os_error(errno);
      continue;
    }
    const int err = errno;
    // Reports the error of mkdir, saved above because stat may overwrite errno.
    if (err != EEXIST || stat(built.c_str(), &info) != 0) return os_error(err);
    if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
  }
  return {};
}

Status close_file_to_others(const std::filesystem::path& file) {
  struct stat info {};
  // A missing file has nothing to close, so it is a success.
  if (stat(file.c_str(), &info) != 0) return errno == ENOENT ? Status{} : os_error(errno);
  return close_to_others(file, info);
}

Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                               std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the final name over the X characters, so it needs a writable, terminated copy,
  // and the result is read from there.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder itself (mode 0700) and fails rather than reuse a name.
  if (mkdtemp(buffer.data()) == nullptr) return errno_error(errno);
  return std::filesystem::path(buffer.data());
}

Result<std::filesystem::path> make_private_temp_file(const std::filesystem::path& folder,
                                                     std::string_view prefix) {
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkstemp opens with O_EXCL (so never through a link) and mode 0600.
  int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  // Only the name is returned; the empty file stays for the caller to fill and remove.
  close(fd);
  return std::filesystem::path(buffer.data());
}

Result<PrivateFile> PrivateFile::create(const std::filesystem::path& dir, std::string_view name) {
  // The name must be a single component: "a/b" or ".." would lead out of the folder checked below.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return make_error("invalid file name");
  }
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return errno_error(errno);
  struct stat info {};
  // Checks the open folder, and openat below uses the same descriptor, so swapping the path in
  // between changes nothing.
  if (fstat(dir_fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    close(dir_fd);
    return make_error("the folder " + dir.string() + " is not private to this user");
  }
  std::string file_name(name);
  int fd =
      openat(dir_fd, file_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int open_error = errno;
  close(dir_fd);
  if (fd < 0) return errno_error(open_error);
  std::FILE* stream = fdopen(fd, "w+b");
  if (stream == nullptr) {
    int code = errno;
    // Until fdopen succeeds the descriptor has no other owner; afterwards fclose closes it with
    // the stream.
    close(fd);
    return errno_error(code);
  }
  return PrivateFile(stream, dir / file_name);
}

// The source is left with a null stream, so its destructor closes nothing. Its other methods use
// the stream unchecked and must not be called then.
PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), path_(std::move(other.path_)) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = std::exchange(other.stream_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFile::~PrivateFile() {
  if (stream_ != nullptr) std::fclose(stream_);
}

Status PrivateFile::flush() {
  if (std::fflush(stream_) != 0) return errno_error(errno);
  return {};
}

// Counts what has reached the file, not what the stream still buffers, so call flush() after
// writing and before this or with_contents().
Result<std::uint64_t> PrivateFile::size() const {
  struct stat info {};
  if (fstat(fileno(stream_), &info) != 0) return errno_error(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

// The mode is checked when a file is opened, so this stops later opens for writing, while the
// stream held here can still write.
Status PrivateFile::make_read_only() {
  if (fchmod(fileno(stream_), 0400) != 0) return errno_error(errno);
  return {};
}

Status PrivateFile::with_contents(
    const std::function<Status(std::span<const unsigned char>)>& use) const {
  auto bytes = size();
  if (!bytes) return bytes.error();
  // mmap refuses a length of zero, so an empty file is passed on as an empty span.
  if (*bytes == 0) return use({});
  if (*bytes > SIZE_MAX) return make_error("the file is too large to map");
  const auto length = static_cast<size_t>(*bytes);
  void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fileno(stream_), 0);
  if (map == MAP_FAILED) return errno_error(errno);
  // The span is valid only during this call; `use` must copy what it wants to keep, because the
  // mapping is removed next.
  Status status = use({static_cast<const unsigned char*>(map), length});
  munmap(map, length);
  return status;
}

}  // namespace tolvane::platform
