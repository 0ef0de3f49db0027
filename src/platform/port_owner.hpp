#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// Who listens on a local TCP port. Loopback ports are shared by every user of the machine, so
// before credentials go to a port the app checks that the listener is this user's.
namespace tolvane::platform {

enum class PortOwner { None, ThisUser, OtherUser };

// The kernel's socket tables read for the answer (on Linux /proc/net/tcp and tcp6).
std::vector<std::filesystem::path> default_socket_tables();

// The owner of the listening sockets on `port` that a loopback client reaches (bound to a
// loopback or wildcard address). OtherUser when any of them belongs to another user; None when
// no such listener is listed. `tables` is there for tests.
PortOwner loopback_listener_owner(
    uint16_t port, const std::vector<std::filesystem::path>& tables = default_socket_tables());

// The owner of the socket at the other end of a connected loopback TCP socket `fd` (one the app
// connected or accepted): the row whose local address is `fd`'s peer and whose remote address is
// `fd` itself. Unlike the listener check this holds for the very connection, so a listener
// swapped in between a check and a connect is still caught. None when no such row is listed
// (the peer is gone, or `fd` is no connected TCP socket): callers treat that as not ours.
PortOwner socket_peer_owner(
    int fd, const std::vector<std::filesystem::path>& tables = default_socket_tables());

}  // namespace tolvane::platform
