#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace tolvane::platform {

// Opens a local file with the handler the desktop associates with its type, without waiting
// for it. Callable from any thread. The error is the desktop's description.
Status open_with_default_handler(const std::filesystem::path& file);

// The same for a URI (a web address opens in the user's browser). The caller decides which
// schemes it may hand over.
Status open_uri_with_default_handler(std::string_view uri);

}  // namespace tolvane::platform
