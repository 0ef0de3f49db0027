#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace tolvane::platform {

// Opens a local file with the handler the desktop associates with its type, without waiting
// for it. Callable from any thread. The error is the desktop's description.
Status open_with_default_handler(const std::filesystem::path& file);

}  // namespace tolvane::platform
