#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Removes leading and trailing characters with the Unicode White_Space property
// (ASCII blanks and controls, NEL, NBSP, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). Invalid UTF-8 is left untouched.
std::string_view trim_unicode(std::string_view text);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Decodes UTF-8, writing one U+FFFD for each maximal invalid part.
std::string utf8_lossy(std::string_view text);

}  // namespace tolvane
