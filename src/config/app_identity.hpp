#pragma once

#include <string_view>

namespace tolvane::config {

inline constexpr std::string_view kProductName = "Tolvane";
inline constexpr std::string_view kVersion = TOLVANE_VERSION;
inline constexpr std::string_view kIdentifier = "com.tolvane.app";

// The embedded web UI's origin; the gateway sees it in these two forms.
inline constexpr std::string_view kAppScheme = "tolvane";
inline constexpr std::string_view kAppOrigin = "tolvane://localhost";
inline constexpr std::string_view kAppOriginHttpForm = "http://tolvane.localhost";
inline constexpr std::string_view kAppOriginHttpsForm = "https://tolvane.localhost";

// Command calls travel as POST requests to this scheme.
inline constexpr std::string_view kIpcScheme = "tolvane-ipc";

inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace tolvane::config
