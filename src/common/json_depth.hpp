#pragma once

#include <string_view>

namespace tolvane {

// Deeper JSON is refused before it is parsed: copying, printing or comparing it recurses, and
// enough levels exhaust a thread's stack.
inline constexpr int kMaxJsonDepth = 128;

// The deepest nesting of arrays and objects in `text`, strings skipped; stops counting once it
// passes kMaxJsonDepth.
int json_nesting_depth(std::string_view text);

}  // namespace tolvane
