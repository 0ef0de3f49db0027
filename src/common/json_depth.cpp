/*
 * Guards the JSON parser with a cheap scan that counts open brackets before any value is built,
 * then turns the parser's exceptions into error results.
 */
#include "common/json_depth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

namespace tolvane {

int json_nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  // Leaving at 129 is enough, since the caller only asks whether the limit was passed.
  for (std::size_t i = 0; i < text.size() && deepest <= kMaxJsonDepth; ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string and expose its
        // brackets to the count.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

Result<nlohmann::json> parse_json_checked(std::string_view text) {
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    return make_error(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
  }
  try {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return make_error(e.what());
  }
}

}  // namespace tolvane
