#pragma once

#include <string>

#include "common/result.hpp"

namespace tolvane::platform {

// A version-4 UUID from the system's random generator, as 32 lower-case hex digits and in its
// hyphenated 36-character form. The error says why no random value could be had.
Result<std::string> random_uuid_hex();
Result<std::string> random_uuid_hyphenated();

}  // namespace tolvane::platform
