/*
 * Splits URLs into parts and matches text against two small pattern languages: file-name wildcards
 * for labels and `*` patterns for origins. parse_url and UrlPattern::compile share the same
 * authority and tail splitters, so both sides of a match are divided and lower-cased by one set of
 * rules. A compiled pattern is then compared with a URL part by part, which is why the URL has to
 * come from parse_url: a default port left in place would fail to match. No state is kept between
 * calls.
 */
#include "config/patterns.hpp"

#include <cctype>
#include <charconv>

#include "common/text.hpp"

namespace tolvane::config {
namespace {

constexpr auto npos = std::string_view::npos;

// An empty result means that no default is known; is_special and effective_port both test for it.
std::string_view default_port_of(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// `file` has no default port, so the port table alone would miss it.
bool is_special(std::string_view scheme) {
  return !default_port_of(scheme).empty() || scheme == "file";
}

bool is_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// Splits "user:pass@host:port" into its parts; false when the host part is malformed.
bool split_authority(std::string_view authority, UrlParts& out, std::string_view& port) {
  // The last `@` ends the user info: "a@b@host" gives user "a@b" and host "host".
  if (auto at = authority.rfind('@'); at != npos) {
    std::string_view userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    out.username = std::string(userinfo.substr(0, colon));
    if (colon != npos) out.password = std::string(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  size_t host_end = authority.find(':');
  // A bracketed host holds colons of its own, so the port is sought only behind the `]`. In
  // "[::1]:80" the bracket closes at 4, host_end becomes 5 and the port is "80".
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == npos) return false;
    host_end = close + 1;
    if (host_end < authority.size() && authority[host_end] != ':') return false;
  }
  out.host = ascii_lower(authority.substr(0, host_end));
  // Without a colon host_end is npos, which fails this comparison and leaves the port empty, just
  // as a bare trailing colon does.
  port = host_end < authority.size() ? authority.substr(host_end + 1) : std::string_view{};
  return true;
}

// Splits what follows the authority into path, query and fragment.
void split_tail(std::string_view tail, UrlParts& out) {
  // The fragment goes first because a `?` behind `#` belongs to it: "/a#b?c" has fragment "b?c"
  // and no query.
  if (auto hash = tail.find('#'); hash != npos) {
    out.fragment = std::string(tail.substr(hash + 1));
    tail = tail.substr(0, hash);
  }
  if (auto question = tail.find('?'); question != npos) {
    out.query = std::string(tail.substr(question + 1));
    tail = tail.substr(0, question);
  }
  out.path = std::string(tail);
}

// `*` is the only wildcard; everything else is literal.
bool star_match(std::string_view pattern, std::string_view text) {
  // `star` is the latest wildcard and `mark` the text position it has taken bytes up to. On a
  // mismatch that wildcard takes one byte more and matching resumes behind it, so "*b" still
  // matches "abb" after stopping too early at the first "b".
  size_t p = 0, t = 0, star = npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal case, or a `*` in the text would use up the wildcard as a plain
    // character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Matches `c` against the class opening at `open`; returns the index after its `]`, or npos when
// the class is unterminated.
size_t match_class(std::string_view pattern, size_t open, unsigned char c, bool& hit) {
  size_t i = open + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  bool found = false;
  // A `]` in first place is a member, not the end: "[]a]" matches `]` or `a`.
  for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
    auto lo = static_cast<unsigned char>(pattern[i]);
    // A dash makes a range only with a member behind it; "[a-]" holds `a` and `-`.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      found = found || (c >= lo && c <= static_cast<unsigned char>(pattern[i + 2]));
      i += 3;
    } else {
      found = found || c == lo;
      ++i;
    }
  }
  if (i >= pattern.size()) return npos;
  hit = found != negate;
  return i + 1;
}

// URL Pattern syntax beyond `*` (named groups, regex groups, modifiers, escapes) is not accepted.
bool plain_component(std::string_view part, bool colon_allowed) {
  // A colon can start a named group, so path, query and fragment may not hold one; the authority
  // parts may, since bracketed hosts need it.
  return part.find_first_of(colon_allowed ? "(){}+\\" : ":(){}+\\") == npos;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  auto colon = url.find(':');
  if (colon == npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
  UrlParts out;
  out.scheme = ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  bool special = is_special(out.scheme);
  auto authority_end = rest.find_first_of(special ? "/?#\\" : "/?#");
  std::string_view port;
  if (!split_authority(rest.substr(0, authority_end), out, port)) return std::nullopt;
  if (out.host.empty() && out.scheme != "file") return std::nullopt;
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops quietly at the first non-digit, so the end check is what rejects "80x".
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return std::nullopt;
    // Printing the number again drops leading zeros, so "0080" is recognised as the http default
    // below.
    out.port = std::to_string(value);
    if (out.port == default_port_of(out.scheme)) out.port.clear();
  }

  std::string tail(authority_end == npos ? std::string_view{} : rest.substr(authority_end));
  if (special) {
    for (char& c : tail) {
      if (c == '\\') c = '/';
    }
  }
  split_tail(tail, out);
  if (out.path.empty() && special) out.path = "/";
  return out;
}

std::optional<std::uint16_t> effective_port(const UrlParts& url) {
  std::string_view text = url.port.empty() ? default_port_of(url.scheme) : url.port;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text here means no explicit port and no known default.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // The same backtracking as star_match, but a class moves `p` by several bytes: for "main-[0-9]"
  // and "main-7" match_class returns 10, the pattern's end.
  size_t p = 0, t = 0, star = npos, mark = 0;
  while (t < text.size()) {
    bool advanced = false;
    if (p < pattern.size()) {
      char pc = pattern[p];
      if (pc == '*') {
        star = p++;
        mark = t;
        continue;
      }
      if (pc == '[') {
        bool hit = false;
        size_t next = match_class(pattern, p, static_cast<unsigned char>(text[t]), hit);
        if (next == npos) {
          advanced = text[t] == '[';  // an unterminated bracket is a literal
          if (advanced) ++p;
        } else if (hit) {
          p = next;
          advanced = true;
        }
      } else if (pc == '?' || pc == text[t]) {
        ++p;
        advanced = true;
      }
    }
    if (advanced) {
      ++t;
    } else if (star != npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Status check_wildcard_pattern(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    bool hit = false;
    // The probe byte 0 is arbitrary; only the returned index matters.
    size_t next = match_class(pattern, i, 0, hit);
    if (next == npos) return make_error("Invalid label pattern " + std::string(pattern));
    // The loop's increment then lands behind the `]`, so a `[` inside a class is not taken for a
    // new one.
    i = next - 1;
  }
  return {};
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto invalid = [&] { return make_error("Invalid URL pattern " + std::string(text)); };
  auto separator = text.find("://");
  if (separator == npos) return invalid();
  std::string_view scheme = text.substr(0, separator);
  // A scheme is either `*` alone or literal; "http*" is refused.
  if (scheme != "*" && !is_scheme(scheme)) return invalid();

  UrlPattern pattern;
  pattern.text_ = std::string(text);
  UrlParts& parts = pattern.parts_;
  parts.scheme = ascii_lower(scheme);
  std::string_view rest = text.substr(separator + 3);
  auto authority_end = rest.find_first_of("/?#");
  std::string_view port;
  if (!split_authority(rest.substr(0, authority_end), parts, port) || parts.host.empty()) {
    return invalid();
  }
  if (port != "*" && port.find_first_not_of("0123456789") != npos) return invalid();
  parts.port = std::string(port == default_port_of(parts.scheme) ? std::string_view{} : port);

  split_tail(authority_end == npos ? std::string_view{} : rest.substr(authority_end), parts);
  if (parts.path.empty() || parts.path == "/") parts.path = "*";
  if (parts.query.empty()) parts.query = "*";
  if (parts.fragment.empty()) parts.fragment = "*";

  for (const std::string* part : {&parts.scheme, &parts.username, &parts.password, &parts.host}) {
    if (!plain_component(*part, true)) return invalid();
  }
  for (const std::string* part : {&parts.path, &parts.query, &parts.fragment}) {
    if (!plain_component(*part, false)) return invalid();
  }
  return pattern;
}

// Matching by part keeps a `*` in the host from reaching into the path.
bool UrlPattern::matches(const UrlParts& url) const {
  return star_match(parts_.scheme, url.scheme) && star_match(parts_.username, url.username) &&
         star_match(parts_.password, url.password) && star_match(parts_.host, url.host) &&
         star_match(parts_.port, url.port) && star_match(parts_.path, url.path) &&
         star_match(parts_.query, url.query) && star_match(parts_.fragment, url.fragment);
}

}  // namespace tolvane::config
