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

ExitStatus decode_status(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    status.signal = info.si_status;
  }
  return status;
}

}  // namespace

// The leader is left unreaped (WNOWAIT) once it has ended: while it is a zombie its id stays
// taken, so the group id cannot pass to an unrelated group and signalling the group stays safe.
// It is reaped only when this handle will signal no more.
std::optional<bool> ChildProcess::observe_exit(bool block) {
  if (status_) return true;
  if (pid_ <= 0) return std::nullopt;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r != 0) {
    // Reaped by someone else: its id is free again, so the group must not be signalled.
    if (errno == ECHILD) reaped_ = true;
    return std::nullopt;
  }
  if (info.si_pid != pid_) return false;
  status_ = decode_status(info);
  return true;
}

void ChildProcess::reap() {
  if (reaped_ || pid_ <= 0) return;
  if (observe_exit(false) != true) return;
  int raw = 0;
  while (::waitpid(pid_, &raw, WNOHANG) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reap();
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    new_group_ = other.new_group_;
    status_ = std::exchange(other.status_, std::nullopt);
    reaped_ = std::exchange(other.reaped_, false);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  reap();
  close_fds();
}

void ChildProcess::close_fds() {
  for (int* fd : {&stdin_fd_, &stdout_fd_, &stderr_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  observe_exit(false);
  return status_;
}

std::optional<bool> ChildProcess::is_running() {
  auto ended = observe_exit(false);
  if (!ended) return std::nullopt;
  return !*ended;
}

std::optional<ExitStatus> ChildProcess::wait(std::optional<std::chrono::milliseconds> limit) {
  if (status_ || pid_ <= 0) return status_;
  if (!limit) {
    observe_exit(true);
    return status_;
  }
  const auto deadline = Clock::now() + *limit;
  auto pause = std::chrono::milliseconds(2);
  while (true) {
    if (try_wait()) return status_;
    // Reaped elsewhere or not ours: nothing left to wait for.
    if (reaped_ || (::kill(pid_, 0) != 0 && errno == ESRCH)) return std::nullopt;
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
  // Once the leader is reaped its id, and with it the group id, may belong to anyone (asking
  // first also notices a leader reaped elsewhere).
  observe_exit(false);
  if (pid_ <= 0 || reaped_) return;
  // The unreaped leader, running or a zombie, keeps the group id ours; members it left behind
  // are still reached.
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
  reap();
}

}  // namespace tolvane::platform
