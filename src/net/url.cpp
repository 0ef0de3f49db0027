/*
 * Splits an absolute URL into its parts and normalizes each, so that different spellings of one
 * address give the same Url. parse_url cleans the text and checks the scheme, takes the host off
 * the front, cuts fragment and query off the back, and resolves what remains as the path. The
 * helpers write into the Url being built, and the first error ends the parse. serialize() joins
 * the stored parts without encoding again, because they are already encoded.
 */
#include "net/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <cstddef>
#include <vector>

#include "common/text.hpp"
#include "net/url_host.hpp"

namespace tolvane {
namespace {

namespace grammar = boost::urls::grammar;

// The percent-encode sets of the URL Standard, as the bytes left as they are. "%" is kept: the
// standard never re-encodes it.
constexpr grammar::lut_chars printable([](char c) { return c > 0x1F && c < 0x7F; });
constexpr grammar::lut_chars kFragmentChars = printable - " \"<>`";
constexpr grammar::lut_chars kQueryChars = printable - " \"#<>'";
constexpr grammar::lut_chars kPathChars = printable - " \"#<>?`{}";
// Built on the path set, so whatever is encoded in a path is encoded here too, along with the
// characters that delimit an authority.
constexpr grammar::lut_chars kUserinfoChars = kPathChars - "/:;=@[\\]^|";

std::string percent_encode(std::string_view text, const grammar::lut_chars& keep) {
  return boost::urls::encode(text, keep);
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_slash(char c) {
  return c == '/' || c == '\\';
}

// Zero has a second use: parse_url rejects a scheme other than file that has no port here, so
// adding a scheme to this table also makes it parse.
uint16_t standard_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

// An encoded dot counts as a dot, so "%2E" cannot keep a dot segment in the path unresolved.
bool is_single_dot(std::string_view s) {
  return s == "." || ascii_lower(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
  std::string lower = ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// "C:" or "C|", which a file URL keeps at the root as "C:".
bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Path of a special URL: both slashes separate segments, dot segments are resolved; a file URL
// never climbs above its drive letter.
std::string parse_path(std::string_view input, bool file) {
  // Works as a stack: ".." pops the segment before it. "/a/b/../c" pushes a and b, pops b, pushes
  // c and gives "/a/c".
  std::vector<std::string> segments;
  std::string_view rest = input;
  // One slash is dropped because the join below puts one before each segment; a second one yields
  // an empty segment and is thus kept.
  if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  while (true) {
    size_t end = rest.find_first_of("/\\");
    bool last = end == std::string_view::npos;
    std::string_view segment = last ? rest : rest.substr(0, end);
    if (is_double_dot(segment)) {
      // With just the drive on the stack, ".." pops nothing: "/C:/.." gives "/C:/".
      bool keeps_drive = file && segments.size() == 1 && is_drive_letter(segments.front());
      if (!segments.empty() && !keeps_drive) segments.pop_back();
      // A final dot segment names a folder, so an empty segment is added for the closing slash:
      // "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else if (file && segments.empty() && is_drive_letter(segment)) {
      segments.push_back(std::string{segment[0], ':'});
    } else {
      segments.push_back(percent_encode(segment, kPathChars));
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

// The authority of a special URL other than file: credentials, host and port.
Status parse_authority(std::string_view authority, Url& url) {
  // The last "@" ends the credentials; an earlier one belongs to them and is encoded, so
  // "a@b@host" has the username "a%40b".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    // The first colon splits name from password, so "u:p:q" has the password "p%3Aq". With no
    // colon, substr(0, npos) takes the whole text as the username.
    size_t split_at = credentials.find(':');
    url.username = percent_encode(credentials.substr(0, split_at), kUserinfoChars);
    if (split_at != std::string_view::npos) {
      url.password = percent_encode(credentials.substr(split_at + 1), kUserinfoChars);
    }
    authority.remove_prefix(at + 1);
  }
  // The port follows the first colon outside brackets.
  size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets belong to an IPv6 address: "[::1]:8080" splits into "[::1]" and "8080".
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
  if (port_colon == std::string_view::npos) return {};
  std::string_view port_text = authority.substr(port_colon + 1);
  uint32_t port = 0;
  for (char c : port_text) {
    if (!is_ascii_digit(c)) return make_error("invalid port number");
    port = port * 10 + (c - '0');
    // Checked after each digit, so the value never exceeds 655359 before it is refused and a long
    // digit string cannot overflow.
    if (port > 65535) return make_error("invalid port number");
  }
  // A bare "host:" leaves the port unset, and so does 443 on https, so both spellings serialize
  // like the address without a port.
  if (!port_text.empty() && port != standard_port(url.scheme)) {
    url.port = static_cast<uint16_t>(port);
  }
  return {};
}

// The host of a file URL: "localhost" is this machine, written as no host; a drive letter in
// the host's place belongs to the path.
Result<std::string_view> parse_file_host(std::string_view rest, Url& url) {
  // Without two leading slashes there is no host, and the whole text goes on to the path.
  if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return rest;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/\\?#");
  std::string_view host_text = rest.substr(0, end);
  // The drive stays in the returned text: "//C:/x" yields "C:/x", which parse_path turns into
  // "/C:/x".
  if (is_drive_letter(host_text)) return rest;
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (host_text.empty()) return rest;
  auto host = parse_url_host(host_text);
  if (!host) return host.error();
  // Compared after parsing, when the host is already in lower case, so "LOCALHOST" is dropped too.
  if (*host != "localhost") url.host = std::move(host.value());
  return rest;
}

}  // namespace

uint16_t Url::port_or_default() const {
  return port.value_or(standard_port(scheme));
}

std::string Url::request_target() const {
  // A present but empty query still writes its "?", so "/p?" and "/p" remain distinct.
  return query ? path + "?" + *query : path;
}

std::string Url::serialize() const {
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

Result<Url> parse_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  size_t colon = input.find(':');
  // The empty test comes first because input[0] is read right after it.
  if (input.empty() || !is_ascii_alpha(input[0]) || colon == std::string::npos) {
    return make_error("relative URL without a base");
  }
  for (size_t i = 1; i < colon; ++i) {
    char c = input[i];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return make_error("relative URL without a base");
    }
  }
  Url url;
  url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
  const bool file = url.scheme == "file";
  if (!file && standard_port(url.scheme) == 0) {
    return make_error(std::string(kUnsupportedUrlScheme));
  }

  // From here on `rest` is a view into `input`, which must not change until the parts have been
  // copied into `url`.
  std::string_view rest = std::string_view(input).substr(colon + 1);
  if (file) {
    auto after_host = parse_file_host(rest, url);
    if (!after_host) return after_host.error();
    rest = *after_host;
  } else {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    size_t authority_end = rest.find_first_of("/\\?#");
    auto authority = parse_authority(rest.substr(0, authority_end), url);
    if (!authority) return authority.error();
    rest =
        authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  }

  // The fragment is cut before the query because a "?" after "#" belongs to the fragment: "/p#a?b"
  // has the fragment "a?b" and no query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), kFragmentChars);
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), kQueryChars);
    rest = rest.substr(0, question);
  }
  // An empty rest still gives "/", so the path is never empty.
  url.path = parse_path(rest, file);
  return url;
}

}  // namespace tolvane
