#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

// Another local user's programs, for tests of what they may and may not get from the app: a
// second Unix user, created when missing, and child processes that run as it.
namespace tolvane::testing {

struct Stranger {
  uid_t uid = 0;
  gid_t gid = 0;
};

inline constexpr const char* kStrangerName = "tolvane-stranger";

// The second user, or nullopt with the reason in `why` (not root, or the user cannot be made).
inline std::optional<Stranger> stranger_user(std::string& why) {
  if (::geteuid() != 0) {
    why = "acting as another Unix user needs root";
    return std::nullopt;
  }
  if (::getpwnam(kStrangerName) == nullptr) {
    (void)std::system("useradd -M -r -s /usr/sbin/nologin tolvane-stranger >/dev/null 2>&1");
  }
  const passwd* entry = ::getpwnam(kStrangerName);
  if (entry == nullptr) {
    why = std::string("cannot create the user ") + kStrangerName + " with useradd";
    return std::nullopt;
  }
  return Stranger{entry->pw_uid, entry->pw_gid};
}

// A child process running `body` as the stranger; its exit status is what `body` returns. The
// parent has threads, so `body` uses system calls only. `body` gets one end of a socket pair
// (`talk` on this side) to report and to wait on. Killed and reaped with the object.
class StrangerProcess {
 public:
  StrangerProcess(const Stranger& who, const std::function<int(int channel)>& body) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pair[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0) {
        ::_exit(120);
      }
      ::_exit(body(pair[1]));
    }
    ::close(pair[1]);
    channel_ = pair[0];
  }
  ~StrangerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (channel_ >= 0) ::close(channel_);
  }
  StrangerProcess(const StrangerProcess&) = delete;
  StrangerProcess& operator=(const StrangerProcess&) = delete;

  bool started() const { return pid_ > 0 && channel_ >= 0; }
  // The next number the child reported, or nullopt once it has gone.
  std::optional<long> hear() {
    long value = 0;
    if (::recv(channel_, &value, sizeof value, MSG_WAITALL) != sizeof value) return std::nullopt;
    return value;
  }
  void tell(long value) { (void)!::send(channel_, &value, sizeof value, MSG_NOSIGNAL); }
  // The child's exit status (-1 when it did not exit normally).
  int wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int channel_ = -1;
};

// In the child: the same calls the parent's `hear` and `tell` answer.
inline void stranger_say(int channel, long value) {
  (void)!::send(channel, &value, sizeof value, MSG_NOSIGNAL);
}
inline long stranger_hear(int channel) {
  long value = -1;
  (void)!::recv(channel, &value, sizeof value, MSG_WAITALL);
  return value;
}

// System calls only, for the child. The loopback address of `family` at `port`; its size.
inline socklen_t loopback_address(int family, uint16_t port, sockaddr_storage& address) {
  address = {};
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof in;
  }
  auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  in6.sin6_addr = in6addr_loopback;
  return sizeof in6;
}

// A TCP socket to the loopback address of `family` at `port`,
// connected (or -1).
inline int stranger_connect(int family, uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t size = loopback_address(family, port, address);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listener on the loopback address of `family` at `port` (or -1).
inline int stranger_listen(int family, uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t size = loopback_address(family, port, address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` on a fresh connection and counts what comes back until the server closes it:
// the bytes, -1 when the connection failed, -2 when nothing ended it within `limit_ms`.
inline long stranger_request(int family, uint16_t port, const char* request, int limit_ms) {
  int fd = stranger_connect(family, port);
  if (fd < 0) return -1;
  (void)!::send(fd, request, std::strlen(request), MSG_NOSIGNAL);
  long total = 0;
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, limit_ms) != 1) {
      total = -2;
      break;
    }
    char buffer[512];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;  // closed, or reset
    total += got;
  }
  ::close(fd);
  return total;
}

}  // namespace tolvane::testing
