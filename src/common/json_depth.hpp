#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"

namespace tolvane {

// Deeper JSON is refused before it is parsed: copying, printing or comparing it recurses, and
// enough levels exhaust a thread's stack.
inline constexpr int kMaxJsonDepth = 128;

// The deepest nesting of arrays and objects in `text`, strings skipped; stops counting once it
// passes kMaxJsonDepth.
int json_nesting_depth(std::string_view text);

// JSON from outside the process (a server's answer, a child's output, a file): the depth check
// first, then the parser, which never throws here. Fails with "nesting deeper than 128 levels"
// or the parser's message.
Result<nlohmann::json> parse_json_checked(std::string_view text);

}  // namespace tolvane
