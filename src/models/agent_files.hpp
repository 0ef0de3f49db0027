#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// In-memory operations on an agent's `models.json` providers and its `auth-profiles.json`, in
// the gateway's own format. Nothing here touches a file.
namespace tolvane::models {

// The key given to the provider `ollama` when it has none of its own.
inline constexpr std::string_view kOllamaLocalKey = "ollama-local";

// Whether a trimmed, lower-cased api key is one of the marker values ("minimax-oauth",
// "qwen-oauth", "custom-local", "secretref-managed") that stand in for a key.
bool is_marker_api_key(std::string_view trimmed_key);

// The key a provider's profile carries: "ollama-local" for `ollama` without a key; none for an
// absent or blank key or a marker; else the key trimmed of Unicode white space.
std::optional<std::string> effective_api_key(std::string_view provider_id,
                                             const std::optional<std::string>& api_key);

// The text `apiKey` of the provider entry under `id`, when there is one.
std::optional<std::string> entry_api_key(const nlohmann::json& providers, const std::string& id);

// Merges a providers patch (id -> provider patch object or null) into the providers object of
// `models.json`. Fails with "provider「{id}」的合并内容无效" for a value that is neither; the
// caller then discards the half-patched object.
Status apply_provider_patch(nlohmann::json& providers, const nlohmann::json& patch);

// Brings every provider's `models` into the gateway's array form: an object keyed by model id
// becomes an array of model objects with `id`, in id order; an array stays; anything else
// becomes an empty array.
void normalise_model_lists(nlohmann::json& providers);

struct AuthProfilesMerge {
  nlohmann::json document;
  bool changed = false;
};

// Sets or removes the api-key profile `<id>:default` of every patched provider. `text` is the
// current file's content (nothing when the file is missing); `providers` is the providers
// object after apply_provider_patch and normalise_model_lists. `changed` tells whether
// `profiles` differs from before.
AuthProfilesMerge merge_auth_profiles(const std::optional<std::string>& text,
                                      const nlohmann::json& patch, const nlohmann::json& providers);

}  // namespace tolvane::models
