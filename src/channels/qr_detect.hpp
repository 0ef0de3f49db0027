#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the login output readers look for in each line.
namespace tolvane::channels {

// Drops escape characters, and after an escape followed by "[" everything up to and including
// the first ASCII letter (to the end when none comes).
std::string strip_ansi(std::string_view text);

// The first white-space-separated piece starting with "https://", "http://" or "data:image/",
// with quotes and brackets trimmed from both ends.
std::optional<std::string> find_qr_link(std::string_view text);

}  // namespace tolvane::channels
