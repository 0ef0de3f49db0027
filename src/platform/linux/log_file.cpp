/*
 * Appends bytes to a regular file of the current user, creating it for the owner alone when
 * missing. The checks run on the open descriptor before the first write; a write that fails later
 * leaves the earlier bytes in the file.
 */
#include "platform/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::platform {

bool append_private_file(const char* path, const char* bytes, size_t size) {
  // O_NONBLOCK keeps a planted FIFO from blocking the open; it changes nothing for regular files.
  int fd =
      ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
             S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  while (ok && size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A short write goes on with the rest: 4 of 10 bytes written leaves 6.
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

bool append_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return append_private_file(path.c_str(), bytes.data(), bytes.size());
}

}  // namespace tolvane::platform
