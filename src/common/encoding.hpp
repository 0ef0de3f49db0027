#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Percent-encoding and base64, each with one rule for the whole program. Lossy UTF-8 decoding is
// `utf8_lossy` in common/text.hpp, beside the other UTF-8 readers.

namespace tolvane {

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);

// Every "%" must start two hexadecimal digits, and the result may hold no NUL byte, literal or
// escaped: what it decodes names a path or a command, where a NUL would cut the name short.
// "+" stays "+". Nothing for any other text.
std::optional<std::string> percent_decode_strict(std::string_view text);

// The URL Standard's decoder: "%XX" becomes its byte, a "%" without two hexadecimal digits stays
// as it is, "+" stays "+", "%00" becomes a NUL byte. Never fails.
std::string percent_decode_lenient(std::string_view text);

// Standard base64 ("+" and "/", "=" padding), on one line.
std::string base64_encode(std::span<const unsigned char> bytes);

// Standard base64 as base64_encode writes it: a length that is a multiple of four, only alphabet
// characters, "=" only as the last one or two. No whitespace, no line breaks, no URL alphabet.
// Unused low bits of the last character are not checked, as OpenSSL's decoder does not.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace tolvane
