/*
 * Writes a byte buffer to a path, either over the file already there or only under a name that is
 * still free. The two ways differ in how they open; they share one write loop, which closes the
 * descriptor on success and failure alike.
 */
#include "platform/user_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_replace.hpp"

namespace tolvane::platform {
namespace {

Error os_error(int error_number) {
  return make_error(os_error_text(error_number));
}

// Writes everything, then closes; the error number of the first failure, or 0.
int write_all_and_close(int fd, std::span<const unsigned char> bytes) {
  int failure = 0;
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  // Close can report a write error held back until then, but an earlier failure wins. Linux has
  // released the descriptor even on EINTR, so close isn't repeated.
  if (close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  return failure;
}

}  // namespace

Status write_user_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  if (int failure = write_all_and_close(fd, bytes); failure != 0) return os_error(failure);
  return {};
}

Result<NewFileOutcome> write_new_file(const std::filesystem::path& path,
                                      std::span<const unsigned char> bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // O_EXCL reports a symbolic link at `path` this way too, even one that leads nowhere.
    if (errno == EEXIST) return NewFileOutcome::NameTaken;
    return os_error(errno);
  }
  if (int failure = write_all_and_close(fd, bytes); failure != 0) {
    // O_EXCL means the file began with this call, so what is removed is its own partial result.
    unlink(path.c_str());
    return os_error(failure);
  }
  return NewFileOutcome::Written;
}

}  // namespace tolvane::platform
