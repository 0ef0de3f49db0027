#include "gateway/gateway_url.hpp"

#include <cstddef>
#include <vector>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "gateway/gateway_url_host.hpp"
#include "platform/port_owner.hpp"

namespace tolvane {
namespace {

enum class EncodeSet { Userinfo, Path, SpecialQuery, Fragment };

bool is_c0_control(unsigned char c) {
  return c <= 0x1F;
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The percent-encode sets of the URL Standard, for UTF-8 bytes.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (is_c0_control(c) || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      append_percent_escape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_lower(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
  std::string lower = ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Path of a special URL: both slashes separate segments, dot segments are resolved.
std::string parse_path(std::string_view input) {
  std::vector<std::string> segments;
  std::string_view rest = input;
  if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  while (true) {
    size_t end = rest.find_first_of("/\\");
    bool last = end == std::string_view::npos;
    std::string_view segment = last ? rest : rest.substr(0, end);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, EncodeSet::Path));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

uint16_t standard_port(std::string_view scheme) {
  return scheme == "wss" ? 443 : 80;
}

}  // namespace

uint16_t WsUrl::port_or_default() const {
  return port.value_or(standard_port(scheme));
}

std::string WsUrl::request_target() const {
  return query ? path + "?" + *query : path;
}

std::string WsUrl::serialize() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<WsUrl> parse_ws_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  size_t colon = input.find(':');
  if (input.empty() || !is_ascii_alpha(input[0]) || colon == std::string::npos) {
    return make_error("relative URL without a base");
  }
  for (size_t i = 1; i < colon; ++i) {
    char c = input[i];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return make_error("relative URL without a base");
    }
  }
  WsUrl url;
  url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
  if (url.scheme != "ws" && url.scheme != "wss") return make_error("not a ws or wss URL");

  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    size_t split_at = credentials.find(':');
    url.username = percent_encode(credentials.substr(0, split_at), EncodeSet::Userinfo);
    if (split_at != std::string_view::npos) {
      url.password = percent_encode(credentials.substr(split_at + 1), EncodeSet::Userinfo);
    }
    authority.remove_prefix(at + 1);
  }

  // The port follows the first colon outside brackets.
  size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return make_error("empty host");
  auto host = parse_url_host(host_text);
  if (!host) return host.error();
  url.host = std::move(host.value());

  if (port_colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(port_colon + 1);
    uint32_t port = 0;
    for (char c : port_text) {
      if (!is_ascii_digit(c)) return make_error("invalid port number");
      port = port * 10 + (c - '0');
      if (port > 65535) return make_error("invalid port number");
    }
    if (!port_text.empty() && port != standard_port(url.scheme)) {
      url.port = static_cast<uint16_t>(port);
    }
  }

  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), EncodeSet::SpecialQuery);
    rest = rest.substr(0, question);
  }
  url.path = parse_path(rest);
  return url;
}

std::optional<GatewayAddress> validate_gateway_ws_url(std::string_view text) {
  auto url = parse_ws_url(trim_unicode(text));
  if (!url) return std::nullopt;
  if (url->host != "localhost" && url->host != "127.0.0.1" && url->host != "[::1]") {
    return std::nullopt;
  }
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
