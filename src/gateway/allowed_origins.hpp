#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// Keeps `gateway.controlUi.allowedOrigins` of `openclaw.json` holding the origins the desktop
// application connects from. Origins are only ever added, never removed.

namespace tolvane {

inline constexpr std::string_view kLoopbackServerOrigin = "http://127.0.0.1:34127";

// The origins the application needs, in order: the embedded UI's origin in its https and http
// forms, the loopback static server at its default port, and, in a development build only, the
// web UI's development server.
std::vector<std::string> desktop_origins();

struct OriginsMerge {
  std::vector<std::string> added;  // in the order of desktop_origins
  bool written = false;
};

// Adds the missing desktop origins to `openclaw.json`, after a backup copy, holding the gateway
// files lock from the read to the write. Never creates the file: a missing file gives nothing
// added, not written. Logs its own lines to the launch log. Fails with the reason as text; the
// file is then unchanged. Callers log a failure and go on.
Result<OriginsMerge> merge_allowed_origins();

// Adds the missing desktop origins to a parsed configuration object in memory; gives the origins
// added. Members on the way that are not objects (not an array for the list) are replaced.
std::vector<std::string> add_desktop_origins(nlohmann::json& config);

// The member `name` of `object` as an object: added when missing, replaced by {} when it is of
// another type.
nlohmann::json& ensure_object_member(nlohmann::json& object, std::string_view name);

}  // namespace tolvane
