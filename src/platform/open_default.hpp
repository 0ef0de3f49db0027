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

// Names the file that records opened URIs; read only while the automation switch is on.
inline constexpr const char* kOpenedUrisTestFileEnv = "TOLVANE_TEST_OPENED_URIS_FILE";

// Test-only: with `automation` on and the file named, open_uri_with_default_handler appends each
// URI to that file, one a line, instead of starting the browser. Without the switch, or the
// variable, URIs go to the desktop as always. Whether recording is on afterwards.
bool record_opened_uris_for_tests(bool automation);

}  // namespace tolvane::platform
