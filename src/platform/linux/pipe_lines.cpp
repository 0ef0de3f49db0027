/*
 * Hands the lines written into a named pipe to a callback on a thread of its own. open() creates
 * and checks the pipe and gathers four descriptors, which the object then owns. The thread sleeps
 * in poll on the pipe and on a wake-up pipe; the destructor writes to the latter, joins the thread
 * and closes all four. The callback runs on that thread, so it must not destroy the object.
 */
#include "platform/linux/pipe_lines.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace tolvane::platform {
namespace {

Error errno_error(std::string_view what, std::string_view pipe, int code) {
  return make_error(std::string(what) + std::string(pipe) + ": " +
                    std::system_category().message(code));
}

}  // namespace

Result<std::unique_ptr<PipeLines>> PipeLines::open(const std::filesystem::path& pipe,
                                                   std::string_view what,
                                                   std::function<void(std::string_view)> on_line) {
  // A path that already exists is no error yet; what it is gets checked once it is open.
  if (mkfifo(pipe.c_str(), 0600) != 0 && errno != EEXIST) {
    return errno_error("cannot create ", what, errno);
  }
  // Non-blocking, so opening does not wait for a writer.
  int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error("cannot open ", what, errno);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return make_error(std::string(what) + " is not a pipe of this user's own");
  }
  // A write end of our own, so the pipe never reports its end when a test's writer closes;
  // reopened through the descriptor, so it is the very pipe checked above.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  // A non-blocking open for writing fails while a pipe has no reader, so this must come after `fd`
  // is open.
  int keep_open = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (keep_open < 0) {
    int code = errno;
    close(fd);
    return errno_error("cannot open ", what, code);
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int code = errno;
    close(fd);
    close(keep_open);
    return errno_error("cannot create a wake-up pipe for ", what, code);
  }
  return std::unique_ptr<PipeLines>(
      new PipeLines(fd, keep_open, wake[0], wake[1], std::move(on_line)));
}

PipeLines::PipeLines(int pipe_fd, int keep_open_fd, int wake_read_fd, int wake_write_fd,
                     std::function<void(std::string_view)> on_line)
    : pipe_fd_(pipe_fd),
      keep_open_fd_(keep_open_fd),
      wake_read_fd_(wake_read_fd),
      wake_write_fd_(wake_write_fd),
      on_line_(std::move(on_line)) {
  // Started last, when every field the thread uses is set.
  reader_ = std::thread([this] { read_lines(); });
}

PipeLines::~PipeLines() {
  char byte = 1;
  while (write(wake_write_fd_, &byte, 1) < 0 && errno == EINTR) {
  }
  // Waits for a callback still running, and the descriptors are closed only afterwards, so the
  // thread never polls a closed or reused number.
  reader_.join();
  for (int fd : {pipe_fd_, keep_open_fd_, wake_read_fd_, wake_write_fd_}) close(fd);
}

void PipeLines::read_lines() {
  std::string pending;
  char buffer[512];
  for (;;) {
    pollfd watched[2] = {{pipe_fd_, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the pipe, so a stop wins over input that is still waiting.
    if (watched[1].revents != 0) return;
    if (watched[0].revents == 0) continue;
    ssize_t got = read(pipe_fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (got == 0) return;
    pending.append(buffer, static_cast<size_t>(got));
    // One read may hold several lines or part of one: "a\r\nb" hands over "a" and keeps "b" for
    // the next read.
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string_view line = std::string_view(pending).substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The view points into `pending` and is valid only during the call, as the erase below moves
      // the text. A line of 4096 bytes still passes.
      if (line.size() <= kMaxLine) on_line_(line);
      pending.erase(0, end + 1);
    }
    // A line longer than any answer is junk; it is dropped rather than buffered without end.
    if (pending.size() > kMaxLine) pending.clear();
  }
}

}  // namespace tolvane::platform
