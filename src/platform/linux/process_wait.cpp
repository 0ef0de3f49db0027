#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process.hpp"

// Waiting for, reading from and ending a started child.
namespace tolvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string os_error_text(int err) {
  return std::generic_category().message(err);
}

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    new_group_ = other.new_group_;
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_fds();
}

void ChildProcess::close_fds() {
  for (int* fd : {&stdin_fd_, &stdout_fd_, &stderr_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = decode_status(raw);
  return status_;
}

std::optional<bool> ChildProcess::is_running() {
  if (status_) return false;
  if (pid_ <= 0) return std::nullopt;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return true;
  if (r == pid_) {
    status_ = decode_status(raw);
    return false;
  }
  return std::nullopt;
}

std::optional<ExitStatus> ChildProcess::wait(std::optional<std::chrono::milliseconds> limit) {
  if (status_ || pid_ <= 0) return status_;
  if (!limit) {
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) status_ = decode_status(raw);
    return status_;
  }
  const auto deadline = Clock::now() + *limit;
  auto pause = std::chrono::milliseconds(2);
  while (true) {
    if (try_wait()) return status_;
    // Reaped elsewhere or not ours: nothing left to wait for.
    if (::kill(pid_, 0) != 0 && errno == ESRCH) return std::nullopt;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Result<CollectedOutput> ChildProcess::collect(std::optional<std::chrono::milliseconds> limit) {
  CollectedOutput out;
  const std::optional<Clock::time_point> deadline =
      limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  char buf[65536];
  while (stdout_fd_ >= 0 || stderr_fd_ >= 0) {
    pollfd pfd[2];
    std::string* sink[2];
    int* owner[2];
    nfds_t n = 0;
    if (stdout_fd_ >= 0) {
      pfd[n] = {stdout_fd_, POLLIN, 0};
      sink[n] = &out.stdout_bytes;
      owner[n++] = &stdout_fd_;
    }
    if (stderr_fd_ >= 0) {
      pfd[n] = {stderr_fd_, POLLIN, 0};
      sink[n] = &out.stderr_bytes;
      owner[n++] = &stderr_fd_;
    }
    int timeout_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        terminate_group(std::chrono::milliseconds(0));
        close_fds();
        return make_error(std::string(kTimedOutError));
      }
      timeout_ms = static_cast<int>(std::min<long long>(left, 1000));
    }
    const int ready = ::poll(pfd, n, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      terminate_group(std::chrono::milliseconds(0));
      close_fds();
      return make_error(os_error_text(err));
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (pfd[i].revents == 0) continue;
      const ssize_t got = ::read(pfd[i].fd, buf, sizeof buf);
      if (got > 0) {
        sink[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(*owner[i]);
        *owner[i] = -1;
      }
    }
  }
  std::optional<ExitStatus> status;
  if (deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    status = wait(std::max(left, std::chrono::milliseconds(0)));
    if (!status) {
      terminate_group(std::chrono::milliseconds(0));
      return make_error(std::string(kTimedOutError));
    }
  } else {
    status = wait();
  }
  if (!status) return make_error(os_error_text(ECHILD));
  out.status = *status;
  return out;
}

Status ChildProcess::write_stdin(std::string_view bytes) {
  if (stdin_fd_ < 0) return make_error(os_error_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t put = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::signal_group(int signal) {
  if (pid_ <= 0) return;
  // The group outlives its leader while members remain, and its id is not reused meanwhile.
  if (new_group_) {
    ::kill(-pid_, signal);
  } else if (!status_) {
    ::kill(pid_, signal);
  }
}

void ChildProcess::terminate_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  if (grace.count() > 0) {
    signal_group(SIGTERM);
    wait(grace);
  }
  signal_group(SIGKILL);
  wait();
}

}  // namespace tolvane::platform
