#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// Stores the tokens a sign-in received as the OAuth profile "<provider>:default" in the
// `auth-profiles.json` of every agent of the gateway, keeping every member it does not set.
namespace tolvane::signin {

// The folder names under `<home>/agents`, by name: folders only (a symbolic link is no agent,
// wherever it leads), none beginning with ".". "main" alone when there are none or the folder
// cannot be listed.
std::vector<std::string> list_agent_ids();

// Sets the profile, appends its id to `order[provider]` once and names it in
// `lastGood[provider]`. `text` is the file's content, nothing when it is missing.
// Fails when the text is neither blank nor a JSON object.
Result<nlohmann::json> merge_oauth_profile(const std::optional<std::string>& text,
                                           std::string_view provider, std::string_view access,
                                           std::string_view refresh, int64_t expires,
                                           const std::optional<nlohmann::json>& extra);

// Writes the profile for every agent in turn and stops at the first failure, leaving the files
// of the agents before it written. The `_locked` form expects the caller to hold
// lock_gateway_files(); the other takes it itself.
Status write_oauth_profile_for_all_agents_locked(std::string_view provider, std::string_view access,
                                                 std::string_view refresh, int64_t expires,
                                                 const std::optional<nlohmann::json>& extra);
Status write_oauth_profile_for_all_agents(std::string_view provider, std::string_view access,
                                          std::string_view refresh, int64_t expires,
                                          const std::optional<nlohmann::json>& extra);

}  // namespace tolvane::signin
