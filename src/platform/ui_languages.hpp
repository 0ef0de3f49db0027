#pragma once

#include <optional>
#include <string>

namespace tolvane::platform {

// The first of the user's preferred user-interface languages as a language name ("zh-CN"), or
// nullopt when the system lists none.
std::optional<std::string> preferred_ui_language();

}  // namespace tolvane::platform
