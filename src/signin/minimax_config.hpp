#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// What a MiniMax sign-in writes into `openclaw.json`: the provider `minimax-portal`, the
// clean-up of the old plugin `minimax-portal-auth` and the default model.
namespace tolvane::signin {

// The Anthropic-compatible base from the token answer's resource URL, or the region's default
// when there is none.
std::string minimax_anthropic_base(std::string_view region_label,
                                   const std::optional<std::string>& resource_url);

// Whether the token answer's resource URL may become the provider's base: the gateway sends the
// OAuth bearer token there. An https address, or one without a scheme (read as https). Plain
// http only to 127.0.0.1, and only while the sign-in server `api_base` is itself such a local
// fake (a test's override), as the service addresses allow. Fails with
// "MiniMax OAuth: resource_url is not an https address".
Status check_minimax_resource_url(std::string_view resource_url, std::string_view api_base);

// Patches the parsed document in memory; on failure the document may be half patched and must
// be dropped.
Status patch_minimax_config(nlohmann::json& config, const std::string& base_url);

// Reads, patches and writes `openclaw.json` under the gateway files lock, without a backup copy.
// Not through the models area's writers, as the Codex sign-in is: this provider signs in by
// OAuth, and the providers patch would mirror its placeholder `apiKey` into the api-key profiles
// and the agent's models.json; the old plugin's removal must land in the same single write.
Status apply_minimax_oauth_config(std::string_view region_label,
                                  const std::optional<std::string>& resource_url);

}  // namespace tolvane::signin
