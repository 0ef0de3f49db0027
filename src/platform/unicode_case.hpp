#pragma once

#include <string>
#include <string_view>

namespace tolvane::platform {

// Full Unicode lower-casing of UTF-8 text, the same in every locale: each character takes its
// lower-case mapping, U+0130 becomes "i" with a combining dot above, and a capital sigma at the
// end of a word becomes the final form. Invalid sequences are passed through unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace tolvane::platform
