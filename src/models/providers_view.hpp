#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

// One merged, display-safe list of the providers the default agent sees: `models.providers` of
// `openclaw.json` under the agent's `models.json` providers, missing keys filled from its
// `auth-profiles.json`, every key masked.
namespace tolvane::models {

inline constexpr std::string_view kViewConfigNotJson =
    "openclaw.json 不是合法 JSON，请用编辑器修正后再试";
inline constexpr std::string_view kViewAgentModelsFailed = "读取代理 models.json 失败：";

// A copy of `models.providers`; an empty object for any other shape.
nlohmann::json configured_providers(const nlohmann::json& config);

// The `providers` object of an agent's `models.json`; empty when the file is missing or holds
// another shape. Fails with the system's or the parser's text.
Result<nlohmann::json> read_agent_model_providers(const std::filesystem::path& models_json);

// Every id of both, the agent's members over the configured ones (`models` objects merged by
// model id); every entry an object.
nlohmann::json merge_provider_views(const nlohmann::json& configured, const nlohmann::json& agent);

// Fills a missing or blank `apiKey` from the api-key profile `<id>:default`. A missing or broken
// file changes nothing and reports nothing.
void fill_keys_from_auth_profiles(nlohmann::json& providers,
                                  const std::filesystem::path& auth_profiles);

// The first four bytes (cut back to a character boundary) and "****"; "****" for four bytes or
// fewer. Always ends with "****".
std::string mask_api_key(std::string_view key);

// A stored secret other than `apiKey` as the page sees it: mask_api_key of the text, but a blank
// text stays as it is, so that the page can still tell a value that is not set.
std::string mask_secret_text(std::string_view value);

// Masks every text `apiKey` (mask_api_key) and every text value of `headers` (mask_secret_text):
// headers carry keys too.
void mask_provider_keys(nlohmann::json& providers);

// The command's answer: {ok, providers, defaultAgentId} or {ok: false, error}. The `_locked`
// form expects the caller to hold the gateway files (a reader's hold is enough); the other takes
// a reader's hold itself.
nlohmann::json read_providers_view_locked();
nlohmann::json read_providers_view();

}  // namespace tolvane::models
