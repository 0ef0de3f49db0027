#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "ipc/app_handle.hpp"

namespace tolvane::signin {

inline constexpr std::string_view kProgressEvent = "tolvane-oauth-progress";

// One step of a running sign-in for the web UI; a failed emission does not stop the flow.
inline void emit_progress(AppHandle& app, std::string_view provider, std::string_view step,
                          nlohmann::json extra = nlohmann::json::object()) {
  extra["provider"] = provider;
  extra["step"] = step;
  try {
    app.emit(kProgressEvent, extra);
  } catch (...) {
  }
}

}  // namespace tolvane::signin
