#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

// Removes leading and trailing characters with the Unicode White_Space property
// (ASCII blanks and controls, NEL, NBSP, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). Invalid UTF-8 is left untouched.
std::string_view trim_unicode(std::string_view text);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The code point starting at `pos` and its length in bytes, or nullopt for invalid UTF-8.
std::optional<std::pair<char32_t, size_t>> decode_utf8_at(std::string_view text, size_t pos);

// The Unicode White_Space property, which `trim_unicode` trims.
bool is_unicode_white_space(char32_t c);

// Decodes UTF-8, writing one U+FFFD for each maximal invalid part.
std::string utf8_lossy(std::string_view text);

}  // namespace tolvane
