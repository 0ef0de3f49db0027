/*
 * Reads a key file of a known size and creates one without replacing a file that is there. Reading
 * examines the open descriptor, not the path, so the file that passes the checks is the one read.
 * Creating writes a complete temporary file beside the target and then gives it the final name in
 * one step.
 */
#include "platform/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tolvane::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

std::string os_error_text(int err) {
  return std::system_category().message(err);
}

// A read may return fewer bytes than asked, so this goes on until `size` are in; the end of the
// file before that counts as failure.
bool read_exactly(int fd, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_exactly(int fd, const unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<KeyFileRead> read_key_file(const std::filesystem::path& path, std::span<unsigned char> out) {
  // O_NOFOLLOW refuses a planted link; O_NONBLOCK keeps a planted FIFO from hanging the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    // Absence is a result and not an error, so a caller can tell it from a file that was refused.
    if (err == ENOENT) return KeyFileRead::Missing;
    if (err == ELOOP) return make_error("is a symbolic link");
    return make_error("cannot be opened: " + os_error_text(err));
  }
  FileDescriptor guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error("cannot be examined: " + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return make_error("is not a regular file");
  if (st.st_uid != ::geteuid()) return make_error("is not owned by the current user");
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return make_error("is accessible to other users");
  // The caller's span sets the only size accepted: a span of 32 bytes refuses files of 31 and 33.
  if (st.st_size != static_cast<off_t>(out.size())) return make_error("has the wrong size");
  if (!read_exactly(fd, out.data(), out.size())) return make_error("cannot be read");
  return KeyFileRead::Read;
}

Result<KeyFileCreated> create_key_file(const std::filesystem::path& path,
                                       std::span<const unsigned char> bytes) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) return make_error("cannot be created: " + os_error_text(errno));
  {
    FileDescriptor guard(fd);
    // The data is synced before the link below, so the final name never points at bytes not yet
    // written out.
    if (!write_exactly(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
      ::unlink(temp.c_str());
      return make_error("cannot be written");
    }
  }
  // link fails with EEXIST when the name is taken, where a rename would replace the file. Of two
  // processes creating it at once, one gets Created and the other AlreadyThere.
  int linked = ::link(temp.c_str(), path.c_str());
  // Saved here because the unlink below may change errno.
  int err = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return KeyFileCreated::Created;
  if (err == EEXIST) return KeyFileCreated::AlreadyThere;
  return make_error("cannot be created: " + os_error_text(err));
}

}  // namespace tolvane::platform
