#include "platform/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_replace_faults.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR;

// These files hold keys and tokens: whatever mode a file had, it and its copies are the owner's
// alone.
mode_t owner_only(mode_t mode) {
  return mode & S_IRWXU;
}

Error errno_error(int error_number) {
  return make_error(os_error_text(error_number));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Reports a failed close: on some file systems that is where a write error shows.
  int close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

 private:
  int fd_;
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Reads to the end; 0 or the error number.
int read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Flushes the folder entry of a rename or a new file. File systems that can't sync a folder
// say so with EINVAL; the data itself is already on disk then.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

fs::path folder_of(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// The file a write at `path` lands in: the target of a symbolic link, else the path itself.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path target = fs::canonical(path, ec);
  return ec ? path : target;
}

std::atomic<unsigned> g_temp_counter{0};

// The production build of the replace: every check below folds away.
struct NoFaults {
  static constexpr bool fail(ReplaceStep) { return false; }
};

// A fresh file beside `target`, created exclusively so that two writers never share one.
Result<std::pair<Fd, fs::path>> create_temp_beside(const fs::path& target) {
  const std::string base = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = folder_of(target) / (base + "-" + std::to_string(++g_temp_counter));
    int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd >= 0) return std::pair<Fd, fs::path>{Fd(fd), std::move(temp)};
    if (errno != EEXIST) return errno_error(errno);
  }
  return errno_error(EEXIST);
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

Result<FileKind> file_kind(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileKind::Missing;
    return errno_error(errno);
  }
  return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other;
}

Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  // O_NONBLOCK keeps a FIFO planted at the path from holding the call; regular files ignore it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return errno_error(errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno_error(errno);
  if (S_ISDIR(st.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return errno_error(EINVAL);
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  if (int err = read_all(fd.get(), content); err != 0) return errno_error(err);
  return std::optional<std::string>(std::move(content));
}

Result<CopyOutcome> copy_file_exclusive(const fs::path& source, const fs::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.valid()) return errno_error(errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errno_error(errno);
  if (!S_ISREG(st.st_mode)) return errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                kNewFileMode));
  if (!out.valid()) {
    if (errno == EEXIST) return CopyOutcome::TargetExists;
    return errno_error(errno);
  }
  std::string content;
  int err = read_all(in.get(), content);
  if (err == 0) err = write_all(out.get(), content);
  if (err == 0 && ::fchmod(out.get(), owner_only(st.st_mode)) != 0) err = errno;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (err == 0 && ::futimens(out.get(), times) != 0) err = errno;
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (int close_err = out.close(); err == 0) err = close_err;
  if (err != 0) {
    ::unlink(target.c_str());
    return errno_error(err);
  }
  sync_folder(folder_of(target));
  return CopyOutcome::Copied;
}

namespace {

template <class Faults>
Status replace_with(const fs::path& path, std::string_view bytes, Faults& faults) {
  const fs::path target = write_target(path);
  struct stat old;
  bool had_file = ::stat(target.c_str(), &old) == 0;
  if (!had_file && errno != ENOENT) return errno_error(errno);
  // A file the user made read-only stays as protected as an in-place write would leave it.
  if (had_file && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return errno_error(errno);
  }

  if (faults.fail(ReplaceStep::CreateTemp)) return errno_error(EIO);
  auto temp = create_temp_beside(target);
  if (!temp) return temp.error();
  auto& [fd, temp_path] = *temp;
  int err = 0;
  if (faults.fail(ReplaceStep::Write)) {
    (void)write_all(fd.get(), bytes.substr(0, bytes.size() / 2));
    err = EIO;
  } else {
    err = write_all(fd.get(), bytes);
  }
  if (err == 0 && had_file) {
    // Only a privileged process can hand the file back to its owner; others keep their own.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)::fchown(fd.get(), old.st_uid, old.st_gid);
    }
    if (faults.fail(ReplaceStep::SetMode)) {
      err = EIO;
    } else if (::fchmod(fd.get(), owner_only(old.st_mode)) != 0) {
      err = errno;
    }
  }
  if (err == 0) {
    if (faults.fail(ReplaceStep::Sync)) {
      err = EIO;
    } else if (::fsync(fd.get()) != 0) {
      err = errno;
    }
  }
  if (int close_err = fd.close(); err == 0) {
    err = faults.fail(ReplaceStep::Close) ? EIO : close_err;
  }
  if (err == 0) {
    if (faults.fail(ReplaceStep::Rename)) {
      err = EIO;
    } else if (::rename(temp_path.c_str(), target.c_str()) != 0) {
      err = errno;
    }
  }
  if (err != 0) {
    ::unlink(temp_path.c_str());
    return errno_error(err);
  }
  // The new content is in place whatever happens now; a folder that cannot be synced leaves
  // the rename to the file system's own schedule.
  if (!faults.fail(ReplaceStep::SyncFolder)) sync_folder(folder_of(target));
  return {};
}

}  // namespace

Status replace_file_atomically(const fs::path& path, std::string_view bytes) {
  NoFaults none;
  return replace_with(path, bytes, none);
}

Status replace_file_atomically_with_faults(const fs::path& path, std::string_view bytes,
                                           ReplaceFaults& faults) {
  return replace_with(path, bytes, faults);
}

}  // namespace tolvane::platform
