#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tolvane::config {

// A hierarchical URL split into its parts, canonicalised the way a browser reports it: scheme and
// host lower-cased, the scheme's default port dropped, an empty http(s) path turned into "/".
struct UrlParts {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::string port;  // empty when absent or the scheme's default
  std::string path;
  std::string query;     // without the "?"
  std::string fragment;  // without the "#"
};

// Only URLs with an authority ("scheme://host...") parse; opaque ones (data:, blob:, about:,
// "null") and anything holding blanks or control characters do not.
std::optional<UrlParts> parse_url(std::string_view url);

// The port a connection to this URL reaches, default ports included; none for unknown schemes.
std::optional<std::uint16_t> effective_port(const UrlParts& url);

// File-name wildcard match over the whole text: `*`, `?` and bracketed classes (`[a-z]`, `[!x]`),
// case-sensitive, byte by byte.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Fails for a pattern with an unterminated bracket class.
Status check_wildcard_pattern(std::string_view pattern);

// A remote-origin pattern in URL Pattern form, restricted to literal text and `*` wildcards.
// A path that is missing, empty or "/" and a missing or empty query or fragment match anything;
// a missing port, user name or password matches only its absence.
class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view text);

  bool matches(const UrlParts& url) const;
  const std::string& text() const { return text_; }

 private:
  UrlPattern() = default;

  std::string text_;
  UrlParts parts_;  // each part a `*` pattern
};

}  // namespace tolvane::config
