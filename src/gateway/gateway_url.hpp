#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Gateway WebSocket addresses. Both the start on demand and the tunnel must agree with what a
// browser makes of the same text, so `ws` and `wss` addresses are parsed the way the WHATWG
// URL Standard parses special URLs (no packaged library does that): lower-cased scheme and
// host, IPv4 shorthand, bracketed and compressed IPv6, dropped standard ports, percent-encoded
// path, query and fragment.
namespace tolvane {

// A parsed `ws`/`wss` URL, every part already in its serialized form.
struct WsUrl {
  std::string scheme;                // "ws" or "wss"
  std::string username;              // percent-encoded
  std::string password;              // percent-encoded
  std::string host;                  // a domain in lower case, dotted IPv4, or IPv6 in brackets
  std::optional<uint16_t> port;      // absent when not given or equal to the scheme's standard port
  std::string path;                  // always begins with "/"
  std::optional<std::string> query;  // without its "?"
  std::optional<std::string> fragment;  // without its "#"

  // The port to connect to: the given one, else 80 for ws and 443 for wss.
  uint16_t port_or_default() const;
  // Path and query: the target of the HTTP upgrade request.
  std::string request_target() const;
  std::string serialize() const;
};

// Parses an absolute `ws`/`wss` URL; leading and trailing C0 controls and blanks are ignored
// and tabs and line breaks anywhere are removed, as the URL Standard does. Any other scheme,
// and a host outside ASCII (left unmapped here, so it can never pass for a loopback name),
// fail. The error is the parser's description of the fault, e.g. "invalid port number".
Result<WsUrl> parse_ws_url(std::string_view text);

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
