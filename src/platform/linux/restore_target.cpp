/*
 * Puts restored files under an existing folder while following only symbolic links noted
 * beforehand. The check methods walk the paths and record in links_ the identity of a link and of
 * what it leads to; open_folders later descends one component at a time against those records.
 * Content is first written and synced in a private staging folder, then move_in renames it into
 * place or copies it through a noted link. The checks must come first: a link not in links_ is
 * refused as a folder and replaced as a file.
 */
#include "platform/restore_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/file_replace.hpp"
#include "platform/private_dir.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFolderMode = S_IRWXU;

Error os_error(int code) {
  return make_error(os_error_text(code));
}

// Device and inode are needed together, as inode numbers repeat across file systems.
FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Builds the key for links_ from the first `count` components: {"a", "b", "c"} with 2 gives "a/b".
// Checks and later lookups must use the same form.
std::string joined(const TargetPath& path, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) key += '/';
    key += path[i];
  }
  return key;
}

// Returns 0 or an errno value. A short write continues with the rest; a write of zero bytes
// becomes EIO, since repeating it might never end.
int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes copying, so no number
// is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Replaces the content of the open file `out` with that of `in`, in place.
int copy_content(int in, int out) {
  // Truncating first leaves no tail when the new content is shorter. Both descriptors must stand
  // at offset 0, as they do when freshly opened.
  if (::ftruncate(out, 0) != 0) return errno;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (int err = write_all(out, buffer, static_cast<size_t>(n))) return err;
  }
  return ::fsync(out) == 0 ? 0 : errno;
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status StagedFile::write(std::span<const char> bytes) {
  if (int err = write_all(fd_, bytes.data(), bytes.size())) return os_error(err);
  return {};
}

Status StagedFile::finish() {
  // The rename that follows must not publish a file whose bytes are still only in memory.
  if (::fsync(fd_) != 0) return os_error(errno);
  // fd_ becomes -1 before the result of close is known, so the destructor cannot close a number
  // that may already be in use again. Nothing can be written after this.
  if (::close(std::exchange(fd_, -1)) != 0) return os_error(errno);
  return {};
}

// Clears leftovers with this prefix before making a new folder, so only one staging folder per
// parent and prefix may be in use: a second create would delete the first.
Result<StagingFolder> StagingFolder::create(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  // An iteration error ends the loop and is reported after it, so a partly read parent is not
  // taken for a cleared one.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().native().starts_with(prefix)) continue;
    // remove_all never follows a link, at the top or below.
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed) return os_error(removed.value());
  }
  if (ec) return os_error(ec.value());
  auto path = make_private_dir(parent, prefix);
  if (!path) return path.error();
  int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved first because remove_all can change errno.
    int err = errno;
    fs::remove_all(*path, ec);
    return os_error(err);
  }
  return StagingFolder(fd, *path);
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  // A moved-from path need not be empty, and a path left there would make the source's destructor
  // delete the folder now owned here.
  other.path_.clear();
}

StagingFolder::~StagingFolder() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
}

Result<StagedFile> StagingFolder::create_file(const std::string& name) {
  // O_EXCL makes an existing name, even a dangling link, fail with EEXIST, so a name can be staged
  // only once at a time.
  int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
  if (fd < 0) return os_error(errno);
  return StagedFile(fd);
}

TargetFolder::TargetFolder(TargetFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TargetFolder::~TargetFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RestoreTarget> RestoreTarget::open(const fs::path& folder) {
  struct stat info {};
  // stat follows links, so the chosen folder may itself be one. The identity kept here is what
  // open_folders compares against later.
  if (::stat(folder.c_str(), &info) != 0) return os_error(errno);
  if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
  return RestoreTarget(folder, identity_of(info));
}

// Looks at the first `count` components only and stops without error at the first missing one. A
// plain file, a dangling link or a link to a non-folder gives ENOTDIR.
Status RestoreTarget::check_folders(const TargetPath& path, std::size_t count) {
  fs::path walked = folder_;
  for (std::size_t i = 0; i < count; ++i) {
    walked /= path[i];
    struct stat own {};
    if (::lstat(walked.c_str(), &own) != 0) {
      // The rest is created by the restore.
      if (errno == ENOENT) return {};
      return os_error(errno);
    }
    if (S_ISDIR(own.st_mode)) continue;
    struct stat target {};
    if (!S_ISLNK(own.st_mode) || ::stat(walked.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      return os_error(ENOTDIR);
    }
    // Stores the link's own identity and its target's, so that a change to either can be noticed
    // later; `true` marks a link to a folder.
    links_[joined(path, i + 1)] = {identity_of(own), identity_of(target), true};
  }
  return {};
}

Status RestoreTarget::check_file(const TargetPath& path) {
  const fs::path file = folder_ / fs::path(joined(path, path.size()));
  struct stat own {};
  if (::lstat(file.c_str(), &own) != 0) return errno == ENOENT ? Status{} : os_error(errno);
  if (S_ISDIR(own.st_mode)) return os_error(EISDIR);
  struct stat target {};
  // A dangling link, or one to something other than a regular file or folder, is accepted but not
  // noted, so move_in replaces the link itself.
  if (!S_ISLNK(own.st_mode) || ::stat(file.c_str(), &target) != 0) return {};
  if (S_ISDIR(target.st_mode)) return os_error(EISDIR);
  if (S_ISREG(target.st_mode)) {
    links_[joined(path, path.size())] = {identity_of(own), identity_of(target), false};
  }
  return {};
}

// Returns a descriptor for the folder holding the first `count` components, creating missing ones.
// Each step starts from the descriptor already held, so renaming an upper folder cannot redirect
// the rest of the walk.
Result<TargetFolder> RestoreTarget::open_folders(const TargetPath& path, std::size_t count) {
  Fd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return os_error(errno);
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return os_error(errno);
  if (identity_of(info) != identity_) {
    return make_error(folder_.string() + " was replaced during the restore");
  }
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = path[i].c_str();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    Fd next(::openat(folder.get(), name, flags | O_NOFOLLOW));
    if (next.get() < 0 && errno == ENOENT) {
      bool made = ::mkdirat(folder.get(), name, kNewFolderMode) == 0;
      // EEXIST means that the folder appeared between the open and the mkdir; it is opened like
      // any other, and its mode is left alone.
      if (!made && errno != EEXIST) return os_error(errno);
      next = Fd(::openat(folder.get(), name, flags | O_NOFOLLOW));
      // The umask may have taken bits; a new folder is exactly 0700.
      if (made && next.get() >= 0 && ::fchmod(next.get(), kNewFolderMode) != 0) {
        return os_error(errno);
      }
    }
    if (next.get() < 0) {
      const int err = errno;
      struct stat own {};
      // A refused open is retried with links followed only if the name is still a link and has the
      // identity noted by check_folders.
      auto noted = links_.find(joined(path, i + 1));
      if ((err != ELOOP && err != ENOTDIR) || noted == links_.end() || !noted->second.folder ||
          ::fstatat(folder.get(), name, &own, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(own.st_mode) ||
          identity_of(own) != noted->second.link) {
        return os_error(err);
      }
      next = Fd(::openat(folder.get(), name, flags));
      if (next.get() < 0) return os_error(errno);
      // The opened folder is compared, not the name, so a link switched just before the open is
      // still caught.
      if (::fstat(next.get(), &info) != 0) return os_error(errno);
      if (identity_of(info) != noted->second.target) {
        return make_error("the link " + joined(path, i + 1) + " changed during the restore");
      }
    }
    folder = std::move(next);
  }
  return TargetFolder(folder.release());
}

// `path` must not be empty, and `parent` must be the folder of its last component. An existing
// folder is never replaced.
Status RestoreTarget::move_in(TargetFolder& parent, StagingFolder& staging,
                              const std::string& staged, const TargetPath& path) {
  const char* name = path.back().c_str();
  struct stat own {};
  if (::fstatat(parent.fd_, name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(own.st_mode)) return os_error(EISDIR);
    if (S_ISLNK(own.st_mode)) {
      auto noted = links_.find(joined(path, path.size()));
      if (noted != links_.end() && !noted->second.folder &&
          identity_of(own) == noted->second.link) {
        // O_PATH opens nothing for reading or writing: a FIFO or device the link may lead to now
        // is neither blocked on nor touched before its identity is checked.
        Fd target(::openat(parent.fd_, name, O_PATH | O_CLOEXEC));
        struct stat info {};
        if (target.get() >= 0 && ::fstat(target.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            identity_of(info) == noted->second.target) {
          // An O_PATH descriptor cannot be written to. Opening it through /proc gives a writable
          // one for the very file just checked, without resolving the link again.
          const std::string reopen = "/proc/self/fd/" + std::to_string(target.get());
          Fd out(::open(reopen.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
          if (out.get() < 0) return os_error(errno);
          Fd in(::openat(staging.fd(), staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
          if (in.get() < 0) return os_error(errno);
          if (int err = copy_content(in.get(), out.get())) return os_error(err);
          ::unlinkat(staging.fd(), staged.c_str(), 0);
          return {};
        }
      }
      // A link that appeared (or changed) since the check is replaced, not followed.
    } else if (S_ISREG(own.st_mode)) {
      // A replaced regular file passes on its permission bits, such as 0644; a new file keeps the
      // 0600 it was staged with.
      if (::fchmodat(staging.fd(), staged.c_str(), own.st_mode & 07777, 0) != 0) {
        return os_error(errno);
      }
    }
  } else if (errno != ENOENT) {
    return os_error(errno);
  }
  // Takes the place of an existing file or link in one step, and needs staging and target on the
  // same file system. The fsync after it asks for the new directory entry to be stored as well.
  if (::renameat(staging.fd(), staged.c_str(), parent.fd_, name) != 0) return os_error(errno);
  (void)::fsync(parent.fd_);
  return {};
}

}  // namespace tolvane::platform
