/*
 * Turns the host text of a URL into one canonical spelling, so that callers can compare hosts as
 * plain strings. Bracketed text is parsed as IPv6 into eight 16-bit pieces and written back in
 * compressed form. Other text is percent-decoded, lower-cased and checked for forbidden bytes; if
 * its last label looks like a number it must be a valid IPv4 address, otherwise it is returned as
 * a domain. Decoding comes before the checks, so escapes cannot carry a byte past them.
 */
#include "net/url_host.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/encoding.hpp"
#include "common/text.hpp"

namespace tolvane {
namespace {

bool is_c0_control(unsigned char c) {
  return c <= 0x1F;
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return hex_digit_value(c) >= 0;
}

// Applied to the decoded domain, so "a%2Fb" is refused for its slash. "%" is in the list as well,
// which refuses a host whose "%25" has decoded to a percent sign.
bool is_forbidden_domain_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
    case 0x7F:
      return true;
    default:
      return is_c0_control(c);
  }
}

// The result has at least one part, even for empty text, so callers may use back() directly. The
// parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// One part of an IPv4 host: decimal, octal with a leading 0 or hex with 0x. Values beyond
// 2^32 are clamped; they fail the range check either way.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits and reads as 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_digit_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // The cap of 2^40 lies above the largest limit parse_ipv4 applies, 2^32, so a capped value is
    // still refused there. It also keeps the next multiplication by 16 within 64 bits.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing dot is allowed, as in "127.0.0.1.".
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return make_error("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return make_error("invalid IPv4 address");
  }
  // The last number fills all the bytes the earlier ones leave: four parts limit it to 2^8, one
  // part to 2^32. For "127.1" the limit is 2^24 and the sum is 127 * 2^24 + 1, which prints as
  // 127.0.0.1.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return make_error("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
         "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// `piece` is the next slot to fill, and `compress` is the slot of the first piece after "::", if
// there is one. Slots not filled stay zero.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Reads past the end give a zero byte, which matches no digit, colon or dot, so lookahead needs
  // no bounds check.
  auto at = [&](size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      // A second "::" would make the lengths of the gaps ambiguous.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && p < in.size() && is_ascii_hex(in[p])) {
      value = value * 16 + hex_digit_value(in[p]);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex but belong to a dotted IPv4 tail, so they are read again as
      // decimal.
      p -= length;
      // The IPv4 tail fills two pieces, so at least two must be free.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        std::optional<unsigned> part;
        while (is_ascii_digit(at(p))) {
          unsigned digit = in[p] - '0';
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            // A leading zero is refused here, unlike in a plain IPv4 host, where it means octal.
            return std::nullopt;
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error; with "1::" a second colon still follows and is
      // handled at the top of the loop.
      if (p == in.size()) return std::nullopt;
    } else if (p < in.size()) {
      // A fifth hex digit in one piece also ends up here.
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "1::2", piece is 3 and compress
    // is 2, so one swap takes slot 2 to slot 7 and leaves zeros between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  size_t best_start = 8, best_len = 1;
  // best_len starts at 1, so a lone zero piece is never compressed, and a best_start of 8 matches
  // no index when there is no such run.
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A piece before the run has already written its own colon, so one more completes the "::";
      // at the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = address[i];
    // The body runs at least once, so a zero piece prints as "0".
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

}  // namespace

Result<std::string> parse_url_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    // This also refuses a lone "[", so the text has at least two characters when the brackets are
    // cut off.
    if (input.back() != ']') return make_error("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return make_error("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  std::string domain = percent_decode_lenient(input);
  for (char c : domain) {
    // Bytes that came from escapes are tested as well, so "%C3%BC" is refused like the raw letter.
    if (static_cast<unsigned char>(c) > 0x7F)
      return make_error("invalid international domain name");
  }
  domain = ascii_lower(domain);
  if (domain.empty()) return make_error("empty host");
  for (char c : domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return make_error("invalid domain character");
    }
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

}  // namespace tolvane
