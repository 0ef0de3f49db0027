/*
 * Checks how the owner of a loopback port, or of the far end of a connection, is worked out from
 * the kernel's socket tables. Some tests write tables of their own in the /proc/net/tcp layout and
 * pass their paths, which allows rows for a user other than the one running the tests. Others open
 * real sockets and let the lookup read the system's tables. In both, the answer is this user,
 * another user or nobody, decided by the uid column of the matching row.
 */
#include "platform/port_owner.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/env.hpp"
#include "support/test_files.hpp"
#include "support/test_ports.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

const std::string kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// One row as the kernel prints it.
std::string row(const std::string& local, const std::string& state, unsigned uid) {
  // The uid is the one column that names the owner. Addresses are passed in as the table spells
  // them: hex address, colon, hex port.
  return fmt::format(
      "   0: {} 00000000:0000 {} 00000000:00000000 00:00000000 00000000 {:5}        0 4242 1 "
      "0000000000000000 100 0 0 10 0\n",
      local, state, uid);
}

TEST(PortOwner, ReadsListenersFromTheSocketTables) {
  testing::TempFolder dir("tolvane-port-owner");
  const unsigned me = ::geteuid();
  // Any uid unlike our own will do, and adding to ours keeps it different even when the tests run
  // as root.
  const unsigned other = me + 1000;
  const fs::path tcp = dir.path() / "tcp";
  const fs::path tcp6 = dir.path() / "tcp6";
  testing::write_file(tcp, kHeader + row("0100007F:4965", "0A", other) +  // 127.0.0.1:18789
                               row("00000000:1F90", "0A", me) +           // 0.0.0.0:8080
                               row("0100007F:0050", "01", other) +  // connected, not listening
                               row("0101A8C0:0051", "0A", other) +  // 192.168.1.1:81
                               "garbage line\n");
  testing::write_file(tcp6, kHeader + row("00000000000000000000000001000000:0052", "0A", other) +
                                row("0000000000000000FFFF00000100007F:0053", "0A", other) +
                                row("00000000000000000000000000000000:0054", "0A", me));
  const std::vector<fs::path> tables = {tcp, tcp6};
  struct Case {
    uint16_t port;
    PortOwner owner;
  };
  // Port 80 has a row, but not a listening one; 81 listens on an address loopback does not reach;
  // 85 has no row at all. All three count as nobody's.
  const Case cases[] = {
      {18789, PortOwner::OtherUser}, {8080, PortOwner::ThisUser}, {80, PortOwner::None},
      {81, PortOwner::None},         {82, PortOwner::OtherUser},  {83, PortOwner::OtherUser},
      {84, PortOwner::ThisUser},     {85, PortOwner::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loopback_listener_owner(c.port, tables), c.owner) << c.port;
  }
  // A table that cannot be opened reads as one without rows.
  EXPECT_EQ(loopback_listener_owner(18789, {dir.path() / "missing"}), PortOwner::None);
}

TEST(PortOwner, FindsOurOwnListenerInTheRealTables) {
  const uint16_t port = testing::unused_port();
  EXPECT_EQ(loopback_listener_owner(port), PortOwner::None);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  EXPECT_EQ(loopback_listener_owner(port), PortOwner::ThisUser);
  ::close(fd);
}

// A connected pair on loopback: the client's socket and the accepted one.
struct LoopbackPair {
  // Starting at -1 lets the destructor skip a descriptor that was never opened.
  int listener = -1, client = -1, accepted = -1;
  explicit LoopbackPair(int family) {
    listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind() picks a free one; getsockname() then
    // writes it back into the same variable for the client to connect to.
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      size = sizeof in6;
    }
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener, 4), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Returns before accept4() is called, because the kernel completes the handshake into the
    // listen backlog; one thread can therefore play both ends.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), size), 0);
    accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LoopbackPair() {
    for (int fd : {listener, client, accepted}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

TEST(PortOwner, FindsThePeerOfAConnectionInTheRealTables) {
  // Both ends belong to this process, so asking from either side must name this user, through the
  // IPv4 and the IPv6 table alike.
  for (int family : {AF_INET, AF_INET6}) {
    LoopbackPair pair(family);
    ASSERT_GE(pair.accepted, 0) << family;
    EXPECT_EQ(socket_peer_owner(pair.client), PortOwner::ThisUser) << family;
    EXPECT_EQ(socket_peer_owner(pair.accepted), PortOwner::ThisUser) << family;
  }
  // A connection the server has not accepted yet is listed without an inode, with its
  // listener's uid.
  LoopbackPair pending(AF_INET);
  // The constructor has already accepted its own client, so this second connection stays in the
  // backlog.
  int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in listened{};
  socklen_t size = sizeof listened;
  ::getsockname(pending.listener, reinterpret_cast<sockaddr*>(&listened), &size);
  ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&listened), size), 0);
  EXPECT_EQ(socket_peer_owner(waiting), PortOwner::ThisUser);
  ::close(waiting);
  int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(socket_peer_owner(unconnected), PortOwner::None);
  ::close(unconnected);
}

TEST(PortOwner, ThePeerRowDecidesNotOurOwnRow) {
  LoopbackPair pair(AF_INET);
  ASSERT_GE(pair.accepted, 0);
  sockaddr_in self{}, peer{};
  socklen_t size = sizeof self;
  ::getsockname(pair.client, reinterpret_cast<sockaddr*>(&self), &size);
  // getsockname() overwrote size with the length it used, so it is set again before the next call.
  size = sizeof peer;
  ::getpeername(pair.client, reinterpret_cast<sockaddr*>(&peer), &size);
  auto table_name = [](const sockaddr_in& in) {
    // s_addr is printed without byte swapping, which gives the table's own spelling, but the port
    // is swapped because the table shows its value.
    return fmt::format("{:08X}:{:04X}", in.sin_addr.s_addr, ntohs(in.sin_port));
  };
  const unsigned me = ::geteuid();
  const unsigned other = me + 1000;
  auto connected_row = [](const std::string& local, const std::string& remote, unsigned uid) {
    return fmt::format(
        "   0: {} {} 01 00000000:00000000 00:00000000 00000000 {:5}        0 4242 1\n", local,
        remote, uid);
  };
  testing::TempFolder dir("tolvane-peer-owner");
  const fs::path tcp = dir.path() / "tcp";
  const fs::path tcp6 = dir.path() / "tcp6";
  // Our own row (local = self) says nothing of the peer; the other end is listed in tcp6 as an
  // IPv4-mapped address.
  testing::write_file(tcp, kHeader + connected_row(table_name(self), table_name(peer), me));
  // The peer's row is the mirror of ours: its local address is our remote one. It carries the
  // other uid, so a lookup that matched our own row would answer ThisUser and fail here.
  testing::write_file(
      tcp6, kHeader + connected_row(fmt::format("0000000000000000FFFF0000{:08X}:{:04X}",
                                                peer.sin_addr.s_addr, ntohs(peer.sin_port)),
                                    table_name(self).insert(0, "0000000000000000FFFF0000"), other));
  EXPECT_EQ(socket_peer_owner(pair.client, {tcp, tcp6}), PortOwner::OtherUser);
  // With just our own row to go by, the peer is unknown, and our uid must not stand in for it.
  EXPECT_EQ(socket_peer_owner(pair.client, {tcp}), PortOwner::None);
  // The peer's socket already closed: listed in TIME_WAIT as uid 0, nobody's.
  const fs::path closed = dir.path() / "closed";
  // State 06 is TIME_WAIT. The addresses match the peer exactly, so a lookup that went by address
  // alone would take uid 0 for a real owner and answer OtherUser.
  testing::write_file(closed, kHeader + fmt::format("   0: {} {} 06 00000000:00000000 03:00001770 "
                                                    "00000000     0        0 0 3\n",
                                                    table_name(peer), table_name(self)));
  EXPECT_EQ(socket_peer_owner(pair.client, {closed}), PortOwner::None);
}

}  // namespace
}  // namespace tolvane::platform
