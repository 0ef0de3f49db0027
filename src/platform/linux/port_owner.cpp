#include "platform/port_owner.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tolvane::platform {
namespace {

constexpr std::string_view kListenState = "0A";

// Addresses as the kernel prints them: 32-bit words in host byte order, hex.
bool reaches_loopback(std::string_view address) {
  if (address.size() == 8) {
    return address == "00000000" || address.substr(6) == "7F";  // 0.0.0.0 or 127.x.x.x
  }
  if (address.size() == 32) {
    std::string_view head = address.substr(0, 16);
    std::string_view tail = address.substr(16);
    if (head != "0000000000000000") return false;
    return tail == "0000000000000000" ||                                  // ::
           tail == "0000000001000000" ||                                  // ::1
           tail == "FFFF000000000000" ||                                  // ::ffff:0.0.0.0
           (tail.substr(0, 8) == "FFFF0000" && tail.substr(14) == "7F");  // ::ffff:127.x.x.x
  }
  return false;
}

}  // namespace

std::vector<std::filesystem::path> default_socket_tables() {
  return {"/proc/net/tcp", "/proc/net/tcp6"};
}

PortOwner loopback_listener_owner(uint16_t port, const std::vector<std::filesystem::path>& tables) {
  const uid_t me = ::geteuid();
  PortOwner owner = PortOwner::None;
  for (const auto& table : tables) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits;
      unsigned long uid = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) {
        continue;
      }
      if (state != kListenState) continue;
      auto colon = local.find(':');
      if (colon == std::string::npos) continue;
      unsigned long listened = 0;
      try {
        listened = std::stoul(local.substr(colon + 1), nullptr, 16);
      } catch (const std::exception&) {
        continue;
      }
      if (listened != port || !reaches_loopback(std::string_view(local).substr(0, colon))) {
        continue;
      }
      if (uid != me) return PortOwner::OtherUser;
      owner = PortOwner::ThisUser;
    }
  }
  return owner;
}

}  // namespace tolvane::platform
