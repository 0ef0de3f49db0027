#include "support/test_ports.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kLowest = 12000;

int ephemeral_low() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (in >> low && low > kLowest + 1000) return low;
  return 32768;
}

bool bindable(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The lock's descriptor, or -1 when another process holds it.
int claim(const fs::path& dir, uint16_t port) {
  std::string file = (dir / (std::to_string(port) + ".lock")).string();
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

uint16_t unused_port() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  // Not under TMPDIR: tests change it, and every test process must meet the same locks.
  const fs::path dir = "/tmp/tolvane-test-ports";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Shared by every user's test runs, like /tmp itself.
  fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::add, ec);
  static std::mt19937 random{std::random_device{}()};
  const int high = ephemeral_low() - 1;
  std::uniform_int_distribution<int> pick(kLowest, high);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto port = static_cast<uint16_t>(pick(random));
    int lock_fd = claim(dir, port);
    if (lock_fd < 0) continue;
    // The lock is held until the process ends, however it ends; the kernel drops it then.
    if (bindable(port)) return port;
    ::close(lock_fd);
  }
  std::abort();
}

}  // namespace tolvane::testing
