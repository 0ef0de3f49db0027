#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Absolute http, https, ws, wss and file URLs, parsed the way the WHATWG URL Standard parses
// special URLs, so that what the app makes of a text agrees with what the page's browser makes
// of it: lower-cased scheme and host, IPv4 shorthand, bracketed and compressed IPv6, dropped
// standard ports, "\" read as "/", dot segments resolved, path, query and fragment
// percent-encoded. Boost.URL parses by RFC 3986, which refuses much a browser accepts.
namespace tolvane {

// The error of `parse_url` for a well-formed scheme that is none of the five.
inline constexpr std::string_view kUnsupportedUrlScheme = "unsupported URL scheme";

struct Url {
  std::string scheme;                // lower case: http, https, ws, wss or file
  std::string username;              // percent-encoded
  std::string password;              // percent-encoded
  std::string host;                  // a domain in lower case, dotted IPv4, IPv6 in brackets;
                                     // empty for a file URL of this machine
  std::optional<uint16_t> port;      // absent when not given or equal to the scheme's standard port
  std::string path;                  // percent-encoded, always begins with "/"
  std::optional<std::string> query;  // without its "?"
  std::optional<std::string> fragment;  // without its "#"

  // The port to connect to: the given one, else the scheme's standard port (0 for file).
  uint16_t port_or_default() const;
  // Path and query: the target of an HTTP request.
  std::string request_target() const;
  std::string serialize() const;
  // Whether the host names this machine's loopback without a name lookup: localhost, 127.0.0.1
  // or [::1]. These are the only hosts the gateway's token may go to.
  bool names_loopback() const {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  }
};

// Parses an absolute URL; leading and trailing C0 controls and blanks are ignored and tabs and
// line breaks anywhere are removed, as the URL Standard does. A text without a scheme fails with
// "relative URL without a base"; another scheme with `kUnsupportedUrlScheme`; a host outside
// ASCII is left unmapped and fails, so it can never pass for a loopback name. Otherwise the error
// is the parser's description of the fault, e.g. "invalid port number".
Result<Url> parse_url(std::string_view text);

}  // namespace tolvane
