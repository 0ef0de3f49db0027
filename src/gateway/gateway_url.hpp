#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "net/url.hpp"

// Gateway WebSocket addresses. Both the start on demand and the tunnel must agree with what a
// browser makes of the same text, so they are parsed as the URL Standard parses them.
namespace tolvane {

// Parses an absolute `ws`/`wss` URL as `parse_url` does; any other scheme fails with "not a ws
// or wss URL".
Result<Url> parse_ws_url(std::string_view text);

// Host and port of an address that names the local gateway.
struct GatewayAddress {
  std::string host;  // as the URL gives it; the IPv6 loopback keeps its brackets
  uint16_t port = 0;

  friend bool operator==(const GatewayAddress&, const GatewayAddress&) = default;
};

inline constexpr uint16_t kDefaultGatewayPort = 18789;
inline constexpr uint16_t kDefaultWssPort = 443;

// The gateway address rule: the text, trimmed, must parse as a `ws` or `wss` URL whose host is
// localhost, 127.0.0.1 or [::1]. The port is the URL's when it has one other than 0, else 18789
// for ws and 443 for wss. Nothing when the rule is broken.
std::optional<GatewayAddress> validate_gateway_ws_url(std::string_view text);

// The error text when another user's program listens on loopback port `port`: whatever it is,
// it is not our gateway and gets no credentials. Nothing when the listener is ours or none.
std::optional<std::string> foreign_listener_error(uint16_t port);

// The error text when the program that accepted a connection to `port` is not this user's, or
// can no longer be told: the connection is dropped before the token goes out.
std::string foreign_peer_error(uint16_t port);

}  // namespace tolvane
