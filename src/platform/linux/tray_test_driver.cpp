#include "platform/tray_test_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace tolvane::platform {
namespace {

// A line longer than any command is junk; it is dropped rather than buffered without end.
constexpr size_t kMaxLine = 1024;
constexpr std::string_view kClick = "click ";

Error errno_error(std::string_view what, int code) {
  return make_error(std::string(what) + ": " + std::system_category().message(code));
}

class PipeTray final : public TrayBackend {
 public:
  // Takes the pipe's read end, a write end of our own (so the pipe never reports its end when a
  // test's writer closes), and the two ends of the pipe that wakes the reader to stop.
  PipeTray(int pipe_fd, int keep_open_fd, int wake_read_fd, int wake_write_fd)
      : pipe_fd_(pipe_fd),
        keep_open_fd_(keep_open_fd),
        wake_read_fd_(wake_read_fd),
        wake_write_fd_(wake_write_fd) {
    reader_ = std::thread([this] { read_lines(); });
  }

  ~PipeTray() override {
    char byte = 1;
    while (write(wake_write_fd_, &byte, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
    for (int fd : {pipe_fd_, keep_open_fd_, wake_read_fd_, wake_write_fd_}) close(fd);
  }

  PipeTray(const PipeTray&) = delete;
  PipeTray& operator=(const PipeTray&) = delete;

  Status create(const TrayIconSpec&, const std::vector<TrayMenuItem>& menu,
                TrayMenuHandler on_menu) override {
    std::lock_guard lock(mu_);
    if (created_) return make_error("the tray icon exists already");
    menu_ = menu;
    on_menu_ = std::move(on_menu);
    created_ = true;
    return {};
  }

  bool exists() override {
    std::lock_guard lock(mu_);
    return created_;
  }

  // The test that writes to the pipe plays the tray host.
  bool shown() override { return exists(); }

  Status set_menu(const std::vector<TrayMenuItem>& menu) override {
    std::lock_guard lock(mu_);
    if (!created_) return make_error("there is no tray icon");
    menu_ = menu;
    return {};
  }

  std::vector<TrayMenuItem> menu() override {
    std::lock_guard lock(mu_);
    return menu_;
  }

  bool activate(std::string_view id) override {
    TrayMenuHandler handler;
    {
      std::lock_guard lock(mu_);
      bool listed = false;
      for (const TrayMenuItem& item : menu_) listed = listed || (!item.separator && item.id == id);
      if (!listed || !on_menu_) return false;
      handler = on_menu_;
    }
    // The real menu calls its handler on the GUI thread; so does this one.
    post_to_gui([handler = std::move(handler), chosen = std::string(id)] { handler(chosen); });
    return true;
  }

 private:
  void read_lines() {
    std::string pending;
    char buffer[512];
    for (;;) {
      pollfd watched[2] = {{pipe_fd_, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      if (watched[0].revents == 0) continue;
      ssize_t got = read(pipe_fd_, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      if (got == 0) return;
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        handle_line(std::string_view(pending).substr(0, end));
        pending.erase(0, end + 1);
      }
      if (pending.size() > kMaxLine) pending.clear();
    }
  }

  void handle_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine || !line.starts_with(kClick)) return;
    (void)activate(line.substr(kClick.size()));
  }

  std::mutex mu_;
  bool created_ = false;
  std::vector<TrayMenuItem> menu_;
  TrayMenuHandler on_menu_;
  int pipe_fd_;
  int keep_open_fd_;
  int wake_read_fd_;
  int wake_write_fd_;
  std::thread reader_;
};

// Puts the real tray back before the stand-in goes away at exit.
struct InstalledDriver {
  ~InstalledDriver() {
    set_tray_for_tests(nullptr);
    tray.reset();
  }
  std::unique_ptr<TrayBackend> tray;
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> open_pipe_tray(const std::filesystem::path& pipe) {
  if (mkfifo(pipe.c_str(), 0600) != 0 && errno != EEXIST) {
    return errno_error("cannot create the tray pipe", errno);
  }
  // Non-blocking, so opening does not wait for a writer.
  int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error("cannot open the tray pipe", errno);
  struct stat info {};
  // Whoever may write to the pipe may pick menu items: it must be ours and closed to others.
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return make_error("the tray pipe is not a pipe of this user's own");
  }
  // Reopened through the descriptor, so it is the very pipe checked above.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  int keep_open = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (keep_open < 0) {
    int code = errno;
    close(fd);
    return errno_error("cannot open the tray pipe", code);
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int code = errno;
    close(fd);
    close(keep_open);
    return errno_error("cannot create the tray pipe", code);
  }
  return std::unique_ptr<TrayBackend>(std::make_unique<PipeTray>(fd, keep_open, wake[0], wake[1]));
}

Result<bool> install_tray_test_driver(bool automation) {
  if (!automation) return false;
  const char* named = std::getenv(kTrayTestPipeEnv);
  if (named == nullptr || *named == '\0') return false;
  auto opened = open_pipe_tray(named);
  if (!opened) return opened.error();
  static InstalledDriver installed;
  set_tray_for_tests(opened->get());
  installed.tray = std::move(opened.value());
  return true;
}

}  // namespace tolvane::platform
