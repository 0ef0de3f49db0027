#include "platform/port_owner.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace tolvane::platform {
namespace {

constexpr std::string_view kListenState = "0A";
constexpr std::string_view kTimeWaitState = "06";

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

// An address and port as one comparable value: IPv4 as its IPv6-mapped form, since one end of a
// loopback connection may be listed in tcp and the other in tcp6.
struct SocketName {
  std::array<unsigned char, 16> address{};
  uint16_t port = 0;
  bool operator==(const SocketName&) const = default;
};

SocketName mapped_v4(const unsigned char (&v4)[4], uint16_t port) {
  SocketName name;
  name.address[10] = 0xff;
  name.address[11] = 0xff;
  std::memcpy(name.address.data() + 12, v4, 4);
  name.port = port;
  return name;
}

std::optional<SocketName> name_of(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    unsigned char bytes[4];
    std::memcpy(bytes, &in.sin_addr, 4);
    return mapped_v4(bytes, ntohs(in.sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    SocketName name;
    std::memcpy(name.address.data(), &in6.sin6_addr, 16);
    name.port = ntohs(in6.sin6_port);
    return name;
  }
  return std::nullopt;
}

// Reads `text` whole as hex, or nothing.
template <typename T>
std::optional<T> hex_number(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "0100007F:4965" as the kernel prints it: each 32-bit word of the address in host byte order.
std::optional<SocketName> parse_table_name(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  auto port = hex_number<uint16_t>(text.substr(colon + 1));
  if (!port) return std::nullopt;
  unsigned char bytes[16];
  for (size_t word = 0; word < hex.size() / 8; ++word) {
    auto value = hex_number<uint32_t>(hex.substr(word * 8, 8));
    if (!value) return std::nullopt;
    std::memcpy(bytes + word * 4, &*value, 4);
  }
  if (hex.size() == 8) {
    unsigned char v4[4];
    std::memcpy(v4, bytes, 4);
    return mapped_v4(v4, *port);
  }
  SocketName name;
  std::memcpy(name.address.data(), bytes, 16);
  name.port = *port;
  return name;
}

// One line of a socket table, as far as the checks here read it.
struct TableRow {
  std::string local;
  std::string remote;
  std::string state;
  unsigned long uid = 0;
};

// Calls `visit` with each well-formed row of every table until it answers true.
void for_each_row(const std::vector<std::filesystem::path>& tables,
                  const std::function<bool(const TableRow&)>& visit) {
  for (const auto& table : tables) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, queues, timer, retransmits;
      TableRow row;
      if (!(fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >>
            retransmits >> row.uid)) {
        continue;
      }
      if (visit(row)) return;
    }
  }
}

}  // namespace

std::vector<std::filesystem::path> default_socket_tables() {
  return {"/proc/net/tcp", "/proc/net/tcp6"};
}

PortOwner loopback_listener_owner(uint16_t port, const std::vector<std::filesystem::path>& tables) {
  const uid_t me = ::geteuid();
  PortOwner owner = PortOwner::None;
  for_each_row(tables, [&](const TableRow& row) {
    if (row.state != kListenState) return false;
    auto colon = row.local.find(':');
    if (colon == std::string::npos) return false;
    auto listened = hex_number<uint16_t>(std::string_view(row.local).substr(colon + 1));
    if (listened != port || !reaches_loopback(std::string_view(row.local).substr(0, colon))) {
      return false;
    }
    owner = row.uid == me ? PortOwner::ThisUser : PortOwner::OtherUser;
    return owner == PortOwner::OtherUser;
  });
  return owner;
}

PortOwner socket_peer_owner(int fd, const std::vector<std::filesystem::path>& tables) {
  sockaddr_storage self_storage{};
  sockaddr_storage peer_storage{};
  socklen_t self_size = sizeof self_storage;
  socklen_t peer_size = sizeof peer_storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self_storage), &self_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer_storage), &peer_size) != 0) {
    return PortOwner::None;
  }
  auto self = name_of(self_storage);
  auto peer = name_of(peer_storage);
  if (!self || !peer) return PortOwner::None;
  const uid_t me = ::geteuid();
  PortOwner owner = PortOwner::None;
  for_each_row(tables, [&](const TableRow& row) {
    // A closed socket waiting out TIME_WAIT is listed with uid 0: no owner, which for an app run
    // as root would otherwise read as its own. (A connection not yet accepted has inode 0 too,
    // but keeps its listener's uid.)
    if (row.state == kListenState || row.state == kTimeWaitState ||
        parse_table_name(row.local) != peer || parse_table_name(row.remote) != self) {
      return false;
    }
    owner = row.uid == me ? PortOwner::ThisUser : PortOwner::OtherUser;
    return true;
  });
  return owner;
}

}  // namespace tolvane::platform
