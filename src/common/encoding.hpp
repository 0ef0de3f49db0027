#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// Percent-encoding, form encoding, base64 and hex, one of each kind for the whole program. Lossy
// UTF-8 decoding is `utf8_lossy` in common/text.hpp, beside the other UTF-8 readers.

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

// Appends "%XX" for the byte, in uppercase hex: the one escape every encoder here writes.
void append_percent_escape(std::string& out, unsigned char byte);

// RFC 3986 for one URI component: keeps the unreserved characters (letters, digits, "-", ".",
// "_", "~") and escapes every other byte, so a space is "%20", never "+". What OAuth servers
// expect in a query or a request body.
std::string percent_encode_component(std::string_view text);

// application/x-www-form-urlencoded as the URL Standard serializes it: keeps letters, digits,
// "*", "-", ".", "_", a space becomes "+", every other byte "%XX".
std::string form_urlencode(std::string_view text);

// The URL Standard's form parser: "+" is a space, then percent_decode_lenient. Never fails.
std::string form_urldecode(std::string_view text);

// The same with strict escapes: nothing when a "%" starts no escape or the result holds a NUL.
std::optional<std::string> form_urldecode_strict(std::string_view text);

// Lowercase hex, two digits a byte.
std::string hex_encode(std::span<const unsigned char> bytes);

// Standard base64 ("+" and "/", "=" padding), on one line.
std::string base64_encode(std::span<const unsigned char> bytes);

// Standard base64 as base64_encode writes it: a length that is a multiple of four, only alphabet
// characters, "=" only as the last one or two. No whitespace, no line breaks, no URL alphabet.
// Unused low bits of the last character are not checked, as OpenSSL's decoder does not.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

// The same alphabet with canonical padding required and the unused low bits of the last symbol
// zero, telling why a text is refused: "Invalid symbol B, offset K." (a byte outside the
// alphabet, or one after the padding, reported at the first "="), "Invalid input length: N" (N
// symbols, one more than a whole number of bytes needs), "Invalid padding" (missing, extra or
// misplaced "="), "Invalid last symbol B, offset K." (bits set that no byte holds). Byte values
// and offsets are decimal, offsets from 0. The empty text is zero bytes.
Result<std::vector<unsigned char>> base64_decode_explained(std::string_view text);

// base64url (RFC 4648, section 5: "-" and "_") without padding, as JWTs and PKCE use it.
std::string base64url_encode(std::string_view bytes);

// base64url with or without its padding; nothing for the standard alphabet's "+" or "/", or for
// anything base64_decode refuses.
std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text);

}  // namespace tolvane
