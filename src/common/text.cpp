/*
 * Reads UTF-8 by hand to trim, check and repair text. decode_at_impl is the strict reader behind
 * trimming and validation: it gives nothing for a bad sequence, and its callers stop there.
 * utf8_lossy walks the bytes itself, because it must also know how many bytes of a bad sequence
 * one replacement stands for.
 */
#include "common/text.hpp"

#include <cstdint>
#include <optional>

namespace tolvane {
namespace {

bool is_white_space_impl(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::optional<std::pair<char32_t, size_t>> decode_at_impl(std::string_view s, size_t pos) {
  // The position must lie inside the text; it is read without a check.
  auto b0 = static_cast<uint8_t>(s[pos]);
  size_t len;
  char32_t cp;
  if (b0 < 0x80) return std::pair<char32_t, size_t>{b0, 1};
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<uint8_t>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by length, the smallest code point that needs that many bytes. C1 81 carries 0x41,
  // below 0x80, so this overlong form is refused.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, size_t>{cp, len};
}

// Start of the code point that ends at `end` (exclusive).
size_t start_of_last(std::string_view s, size_t end) {
  // Needs an end above zero. The walk back covers at most three continuation bytes, as many as a
  // code point can have.
  size_t p = end - 1;
  while (p > 0 && end - p < 4 && (static_cast<uint8_t>(s[p]) & 0xC0) == 0x80) --p;
  return p;
}

}  // namespace

std::optional<std::pair<char32_t, size_t>> decode_utf8_at(std::string_view text, size_t pos) {
  return decode_at_impl(text, pos);
}

bool is_unicode_white_space(char32_t c) {
  return is_white_space_impl(c);
}

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at_impl(text, begin);
    if (!d || !is_white_space_impl(d->first)) break;
    begin += d->second;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t p = start_of_last(text, end);
    auto d = decode_at_impl(text, p);
    // The code point must stop exactly at the end: for a space followed by a stray 0x80, the walk
    // back finds the one-byte space, and without this test both bytes would be cut.
    if (!d || p + d->second != end || !is_white_space_impl(d->first)) break;
    end = p;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Decodes UTF-8, writing one U+FFFD for each maximal invalid part, as the usual decoders do.
std::string utf8_lossy(std::string_view s) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t need = 0;
    // Range of the second byte, narrowed for four lead bytes: E0 and F0 could otherwise start
    // overlong forms, ED surrogates, and F4 values past U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= need && i + j < s.size(); ++j) {
      const auto c = static_cast<unsigned char>(s[i + j]);
      if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) break;
    }
    if (j == need + 1) {
      out.append(s.substr(i, j));
    } else {
      out += kReplacement;
    }
    // After a failure this passes the lead and the bytes that fitted, not the one that broke the
    // sequence: E2 82 41 becomes one U+FFFD and then "A".
    i += j;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    auto d = decode_at_impl(text, pos);
    if (!d) return false;
    pos += d->second;
  }
  return true;
}

}  // namespace tolvane
