/*
 * Turns bytes into percent-encoded, form, hex and base64 text and back, with no mutable state
 * between calls. The form decoders turn plus signs into spaces and hand the rest to a percent
 * decoder. Both base64 decoders read one table derived from the encoder's alphabet, so the two
 * directions can't drift apart, and the URL variant only swaps characters and padding around the
 * standard one.
 */
#include "common/encoding.hpp"

#include <array>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cstdint>
#include <string>

namespace tolvane {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of each base64 character; -1 for any other byte.
constexpr std::array<int8_t, 256> kBase64Values = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  // Inverts the alphabet: "A" gets 0, "a" 26, "0" 52 and "/" 63. "=" keeps -1, so padding among
  // the data is refused like a foreign byte.
  for (size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  }
  return values;
}();

bool is_ascii_alnum(char c) {
  // Plain ranges do not depend on the locale, and a byte from 0x80 up matches none of them,
  // whether char is signed or not.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Has to run before the escapes are decoded: "a+b%2Bc" must become "a b+c", while the other order
// would turn the escaped plus into a space too.
std::string plus_as_space(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '+') c = ' ';
  }
  return out;
}

}  // namespace

int hex_digit_value(char c) {
  return boost::urls::grammar::hexdig_value(c);
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  auto checked = boost::urls::make_pct_string_view(text);
  if (!checked) return std::nullopt;
  std::string out = checked->decode();
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// Boost.URL refuses a "%" that starts no escape, so the lenient rule is written out here.
std::string percent_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a cut-off escape is copied as it stands: "%41%4"
    // gives "A%4".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void append_percent_escape(std::string& out, unsigned char byte) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  out += '%';
  out += kUpperHex[byte >> 4];
  out += kUpperHex[byte & 0x0F];
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else {
      append_percent_escape(out, static_cast<unsigned char>(ch));
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (is_ascii_alnum(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      // A literal plus ends up here as "%2B", which keeps it apart from an encoded space when the
      // text is decoded.
      append_percent_escape(out, static_cast<unsigned char>(ch));
    }
  }
  return out;
}

std::string form_urldecode(std::string_view text) {
  return percent_decode_lenient(plus_as_space(text));
}

std::optional<std::string> form_urldecode_strict(std::string_view text) {
  return percent_decode_strict(plus_as_space(text));
}

std::string hex_encode(std::span<const unsigned char> bytes) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out += kLowerHex[byte >> 4];
    out += kLowerHex[byte & 0x0F];
  }
  return out;
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and cuts them into four six-bit indexes: "Man" is 0x4D616E,
    // which gives 19, 22, 5 and 46, so "TWFu".
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(kBase64Alphabet[(n >> shift) & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: a lone "M" is 0x4D0000, whose first two indexes are 19 and
    // 16, so the text is "TQ==".
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kBase64Alphabet[(n >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(n >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kBase64Alphabet[(n >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // The length check makes a non-empty text at least four long, so the last but one character
  // exists. A third "=" is left to the loop, which refuses it.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const int value = kBase64Values[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<unsigned char>(bits >> 16));
      out.push_back(static_cast<unsigned char>(bits >> 8));
      out.push_back(static_cast<unsigned char>(bits));
      bits = 0;
    }
  }
  if (padding > 0) {
    // Moves the bits to where a full group has them: "TQ==" leaves 1232, which shifted by 12 is
    // 0x4D0000, with "M" as its top byte.
    bits <<= 6 * padding;
    out.push_back(static_cast<unsigned char>(bits >> 16));
    if (padding == 1) out.push_back(static_cast<unsigned char>(bits >> 8));
  }
  return out;
}

// Works in two passes: the first checks each byte and counts symbols and padding, the second
// decodes. Since data after padding is refused, the symbols all stand at the front, and the second
// pass can look them up without a check.
Result<std::vector<unsigned char>> base64_decode_explained(std::string_view text) {
  auto symbol_error = [](std::string_view kind, unsigned char byte, size_t offset) {
    return make_error(std::string(kind) + std::to_string(byte) + ", offset " +
                      std::to_string(offset) + ".");
  };
  size_t symbols = 0;
  size_t padding = 0;
  size_t first_padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '=') {
      if (padding++ == 0) first_padding = i;
    } else if (padding > 0) {
      // Data after the padding: the padding is what stands where it may not.
      return symbol_error("Invalid symbol ", '=', first_padding);
    } else if (kBase64Values[byte] < 0) {
      return symbol_error("Invalid symbol ", byte, i);
    } else {
      ++symbols;
    }
  }
  // One left-over symbol holds six bits, too few for a byte whatever padding follows, so this is
  // reported before the padding is judged.
  if (symbols % 4 == 1) return make_error("Invalid input length: " + std::to_string(symbols));
  // The limit of two catches "====", whose length alone would pass; "TQ=" fails because its length
  // is three.
  if (padding > 2 || (symbols + padding) % 4 != 0) return make_error("Invalid padding");
  std::vector<unsigned char> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | static_cast<uint32_t>(kBase64Values[static_cast<unsigned char>(text[i])]);
    if (i % 4 == 3) {
      out.push_back(static_cast<unsigned char>(bits >> 16));
      out.push_back(static_cast<unsigned char>(bits >> 8));
      out.push_back(static_cast<unsigned char>(bits));
      bits = 0;
    }
  }
  const size_t tail = symbols % 4;
  if (tail == 0) return out;
  // Two symbols carry one byte and four spare bits, three carry two bytes and two spare bits.
  const uint32_t spare = tail == 2 ? 0xF : 0x3;
  // "TQ==" ends in the value 16, whose low four bits are zero; "TR==" ends in 17, which sets a
  // spare bit, so it is refused with byte 82 at offset 1.
  if ((bits & spare) != 0) {
    return symbol_error("Invalid last symbol ", static_cast<unsigned char>(text[symbols - 1]),
                        symbols - 1);
  }
  bits >>= tail == 2 ? 4 : 2;
  if (tail == 3) out.push_back(static_cast<unsigned char>(bits >> 8));
  out.push_back(static_cast<unsigned char>(bits));
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out =
      base64_encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    // Tested before the swaps below: afterwards a plus from the input could not be told from one
    // made out of "-".
    if (c == '+' || c == '/') return std::nullopt;
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // No whole number of bytes leaves a remainder of one. Remainders of two and three are filled up,
  // so "TQ" is decoded as "TQ==".
  if (standard.size() % 4 == 1) return std::nullopt;
  while (standard.size() % 4 != 0) standard += '=';
  return base64_decode(standard);
}

}  // namespace tolvane
