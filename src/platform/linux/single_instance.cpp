/*
 * Lets one copy run per folder: an flock on a file in a private folder decides who owns the
 * instance, and a Unix socket beside it lets a later launch ask the owner to show itself.
 * claim_single_instance alternates between trying the lock and delivering the request until one
 * works or the deadline passes. The winner gets a SocketOwner, which holds the lock for its
 * lifetime but answers callers only once serve has been called; until then their connections wait
 * in the listen backlog.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/private_dir.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Nothing here deletes the lock file. Only the flock on it counts, and the kernel drops that once
// the descriptor is closed, even after a crash.
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// Both protocol lines must fit in the 16 bytes that read_line accepts, newline included.
constexpr std::string_view kShowLine = "show\n";
constexpr std::string_view kDoneLine = "ok\n";
// A caller that connects and then says nothing holds up later launches no longer than this.
constexpr int kRequestReadMs = 2000;
constexpr auto kRetryPause = std::chrono::milliseconds(50);

Error sys_error(std::string_view what, int code) {
  return make_error(std::string(what) + ": " + std::system_category().message(code));
}

// Sole owner of a descriptor: a move leaves -1 behind, so only one object closes it. Descriptor 0
// counts as open.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The folder is reached through its descriptor from here on, so a swap of the path after the
// checks changes nothing.
Result<Fd> open_private_folder(const fs::path& folder) {
  // The app's data folder is first made here at start: a new one is the user's alone.
  (void)make_private_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return sys_error("cannot create the instance folder " + folder.string(), errno);
  }
  // mkdir lets an existing name pass, so this open does the sorting: it fails if the last part of
  // the path is a symlink or not a directory.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return sys_error("cannot open the instance folder " + folder.string(), errno);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return sys_error("cannot read the instance folder", errno);
  if (st.st_uid != ::geteuid()) {
    return make_error("the instance folder " + folder.string() + " belongs to another user");
  }
  // 077 covers the bits of group and others: 0750 & 077 is 050, so the mode is cut to 0700, while
  // 0700 & 077 is 0 and needs no change.
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    return sys_error("cannot close the instance folder to other users", errno);
  }
  return dir;
}

// Through the folder's descriptor: short whatever the folder's path, and bound to the folder
// that was checked.
sockaddr_un socket_address(const Fd& dir) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Descriptor 5 gives "/proc/self/fd/5/instance.sock", 30 bytes with the terminator, well inside
  // the 108 bytes Linux gives sun_path.
  std::string path = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + kSocketName;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One line of at most a few bytes, or nothing when the peer is silent for `wait_ms`.
std::string read_line(int fd, int wait_ms) {
  std::string line;
  // Silence, a closed peer, an error and 16 bytes without a newline all end in an empty string,
  // which matches neither protocol line.
  while (line.size() < 16) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char c = 0;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    line.push_back(c);
    if (c == '\n') return line;
  }
  return {};
}

class SocketOwner final : public InstanceOwner {
 public:
  SocketOwner(Fd dir, Fd lock, Fd listener, Fd wake_read, Fd wake_write)
      : dir_(std::move(dir)),
        lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)) {}

  SocketOwner(const SocketOwner&) = delete;
  SocketOwner& operator=(const SocketOwner&) = delete;

  // The byte ends the endless poll in accept_loop, and join then waits for a request still being
  // answered. The owner must therefore not be destroyed from inside on_request, where the thread
  // would be joining itself.
  ~SocketOwner() override {
    char byte = 1;
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    // Still under the lock, so the socket removed is ours.
    ::unlinkat(dir_.get(), kSocketName, 0);
  }

  void serve(std::function<void(InstanceRequest)> on_request) override {
    // A second call is ignored and the first handler stays. The handler is stored before the
    // thread starts, so the thread can read it without a lock.
    if (thread_.joinable()) return;
    on_request_ = std::move(on_request);
    thread_ = std::thread([this] { accept_loop(); });
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The wake pipe is looked at before the listener, so a stop wins over callers still in the
      // queue.
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
      Fd caller(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (caller) answer(caller.get());
    }
  }

  void answer(int fd) {
    if (!peer_is_this_user(fd)) return;
    if (read_line(fd, kRequestReadMs) != kShowLine) return;
    if (on_request_) on_request_(InstanceRequest::Show);
    // The reply goes out after the handler has returned, so a later launch does not report success
    // before its request was handled.
    write_all(fd, kDoneLine);
  }

  Fd dir_;
  Fd lock_;
  Fd listener_;
  Fd wake_read_;
  Fd wake_write_;
  std::function<void(InstanceRequest)> on_request_;
  std::thread thread_;
};

// Must be called with the lock held, as it deletes whatever socket is in the folder.
Result<std::unique_ptr<InstanceOwner>> become_owner(Fd dir, Fd lock) {
  // A socket left by a copy that died: nobody listens on it any more, as its lock is free.
  if (::unlinkat(dir.get(), kSocketName, 0) != 0 && errno != ENOENT) {
    return sys_error("cannot remove the old instance socket", errno);
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return sys_error("cannot create the instance socket", errno);
  sockaddr_un address = socket_address(dir);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return sys_error("cannot bind the instance socket", errno);
  }
  if (::listen(listener.get(), 8) != 0) return sys_error("cannot listen for later launches", errno);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return sys_error("cannot create a pipe", errno);
  return std::unique_ptr<InstanceOwner>(std::make_unique<SocketOwner>(
      std::move(dir), std::move(lock), std::move(listener), Fd(wake[0]), Fd(wake[1])));
}

enum class Delivery { Delivered, NobodyListens };

Result<Delivery> deliver(const Fd& dir, Clock::time_point deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return sys_error("cannot create a socket", errno);
  sockaddr_un address = socket_address(dir);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // ENOENT means the holder has not bound its socket yet; ECONNREFUSED means a socket file is
    // there but nobody is listening. The claim loop retries after both.
    if (errno == ENOENT || errno == ECONNREFUSED) return Delivery::NobodyListens;
    return sys_error("cannot reach the running copy", errno);
  }
  if (!peer_is_this_user(fd.get())) return make_error("the instance socket is another user's");
  if (!write_all(fd.get(), kShowLine)) return Delivery::NobodyListens;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // With 300 ms left this gives 300, and with the deadline 20 ms past it gives 0. A negative value
  // would make poll wait without limit.
  int wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  if (read_line(fd.get(), wait_ms) == kDoneLine) return Delivery::Delivered;
  return Delivery::NobodyListens;
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const fs::path& folder, InstanceRequest,
                                            std::chrono::milliseconds reach_within) {
  auto dir = open_private_folder(folder);
  if (!dir) return dir.error();
  Fd lock(::openat(dir->get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return sys_error("cannot open the instance lock", errno);
  const auto deadline = Clock::now() + reach_within;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // dir and lock are moved away here, so both outcomes have to return; another round would
      // work on empty descriptors.
      auto owner = become_owner(std::move(*dir), std::move(lock));
      if (!owner) return owner.error();
      return InstanceClaim{ClaimOutcome::Owned, std::move(*owner)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return sys_error("cannot lock the instance", errno);
    // The holder may be between taking the lock and listening, or about to end; either way a
    // moment later one of the two steps succeeds.
    auto delivered = deliver(*dir, deadline);
    if (!delivered) return delivered.error();
    if (*delivered == Delivery::Delivered) return InstanceClaim{ClaimOutcome::HandedOver, nullptr};
    // Tested after the attempts, so even a reach_within of zero gets one try at the lock and one
    // at delivery.
    if (Clock::now() >= deadline) {
      return InstanceClaim{ClaimOutcome::HolderSilent, nullptr};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tolvane::platform
