/*
 * Turns address text into the host and port of a loopback gateway, and words the errors for a port
 * that another user's program holds. validate_gateway_ws_url trims the text and relies on
 * parse_ws_url for the scheme check.
 */
#include "gateway/gateway_url.hpp"

#include "common/text.hpp"
#include "platform/port_owner.hpp"

namespace tolvane {

Result<Url> parse_ws_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url && url.message() == kUnsupportedUrlScheme) return make_error("not a ws or wss URL");
  // Catches schemes that parse_url accepts but a WebSocket cannot use.
  if (url && url->scheme != "ws" && url->scheme != "wss") return make_error("not a ws or wss URL");
  return url;
}

std::optional<GatewayAddress> validate_gateway_ws_url(std::string_view text) {
  auto url = parse_ws_url(trim_unicode(text));
  if (!url) return std::nullopt;
  if (!url->names_loopback()) return std::nullopt;
  uint16_t port = url->port.value_or(0);
  if (port == 0) port = url->scheme == "wss" ? kDefaultWssPort : kDefaultGatewayPort;
  return GatewayAddress{url->host, port};
}

std::optional<std::string> foreign_listener_error(uint16_t port) {
  if (platform::loopback_listener_owner(port) != platform::PortOwner::OtherUser)
    return std::nullopt;
  return "端口 " + std::to_string(port) +
         " 被其他用户的程序占用，它不是本用户的 OpenClaw 网关；已拒绝连接，不发送令牌。";
}

std::string foreign_peer_error(uint16_t port) {
  return "端口 " + std::to_string(port) +
         " 上接受连接的不是本用户的程序，它不是本用户的 OpenClaw 网关；已断开连接，不发送令牌。";
}

}  // namespace tolvane
