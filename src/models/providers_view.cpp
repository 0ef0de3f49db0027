/*
 * Builds the provider list in layers: the providers of `openclaw.json`, the agent's own members
 * over them, keys from the auth profiles where none is set, and masking as the last step.
 * read_providers_view_locked runs the whole chain. The patch writer uses the same steps without
 * the masking, because it needs the real values to recognise a mask sent back, so a change to the
 * merge or to the mask format affects both.
 */
#include "models/providers_view.hpp"

#include "common/text.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "models/agent_paths.hpp"
#include "models/result_object.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kMask = "****";

// A key made only of white space counts as missing, so a stored profile may still fill it.
bool has_usable_key(const json& entry) {
  auto key = entry.find("apiKey");
  return key != entry.end() && key->is_string() &&
         !trim_unicode(key->get_ref<const std::string&>()).empty();
}

bool says_api_key(const json& profile, const char* member) {
  auto value = profile.find(member);
  return value != profile.end() && *value == "api_key";
}

}  // namespace

json configured_providers(const json& config) {
  if (!config.is_object()) return json::object();
  auto models = config.find("models");
  if (models == config.end() || !models->is_object()) return json::object();
  auto providers = models->find("providers");
  if (providers == models->end() || !providers->is_object()) return json::object();
  return *providers;
}

Result<json> read_agent_model_providers(const fs::path& models_json) {
  auto text = read_json_file_text(models_json);
  if (!text) return text.error();
  if (!*text) return json::object();
  auto doc = parse_json_text(**text);
  if (!doc) return doc.error();
  if (!doc->is_object()) return json::object();
  auto providers = doc->find("providers");
  if (providers == doc->end() || !providers->is_object()) return json::object();
  return *providers;
}

// With "a" configured as a `baseUrl` and model "m1", and the agent's "a" holding only model "m2",
// the result has the `baseUrl` and both models. An agent entry that is not an object adds the id
// but overrides nothing.
json merge_provider_views(const json& configured, const json& agent) {
  json merged = json::object();
  for (const auto& [id, entry] : configured.items()) {
    merged[id] = entry.is_object() ? entry : json::object();
  }
  for (const auto& [id, entry] : agent.items()) {
    // Inserts null for an id that is not configured, which the next line turns into an object.
    json& target = merged[id];
    if (!target.is_object()) target = json::object();
    if (!entry.is_object()) continue;
    for (const auto& [name, value] : entry.items()) {
      // Only a `models` object is merged by id. In any other shape, such as an array, it replaces
      // the configured member as a whole.
      if (name == "models" && value.is_object()) {
        json& models = target["models"];
        if (!models.is_object()) models = json::object();
        // A model known to both sides is taken whole from the agent, not merged member by member.
        for (const auto& [model_id, model] : value.items()) models[model_id] = model;
      } else {
        target[name] = value;
      }
    }
  }
  return merged;
}

void fill_keys_from_auth_profiles(json& providers, const fs::path& auth_profiles) {
  auto text = read_json_file_text(auth_profiles);
  if (!text || !*text) return;
  auto doc = parse_json_text(**text);
  if (!doc || !doc->is_object()) return;
  auto profiles = doc->find("profiles");
  if (profiles == doc->end() || !profiles->is_object()) return;

  for (auto& [id, entry] : providers.items()) {
    if (!entry.is_object() || has_usable_key(entry)) continue;
    auto profile = profiles->find(id + ":default");
    if (profile == profiles->end() || !profile->is_object()) continue;
    // Either member may mark the profile as an API key; one that says so in neither is skipped,
    // even if it holds a `key`.
    if (!says_api_key(*profile, "type") && !says_api_key(*profile, "mode")) continue;
    auto key = profile->find("key");
    if (key == profile->end() || !key->is_string() ||
        trim_unicode(key->get_ref<const std::string&>()).empty()) {
      continue;
    }
    // Trimming serves only the test for blankness; the key is taken over exactly as stored.
    entry["apiKey"] = *key;
  }
}

// Since the key is longer than four bytes at the cut, `key[cut]` is in range. In "ab€cd" the euro
// sign fills bytes 2 to 4, so the cut moves from 4 back to 2 and the result is "ab****".
std::string mask_api_key(std::string_view key) {
  if (key.size() <= 4) return std::string(kMask);
  size_t cut = 4;
  // Never split a character: continuation bytes look like 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  return std::string(key.substr(0, cut)) + std::string(kMask);
}

// The patch writer compares sent headers with this function's result, so both sides must keep
// using the same one.
std::string mask_secret_text(std::string_view value) {
  if (trim_unicode(value).empty()) return std::string(value);
  return mask_api_key(value);
}

void mask_provider_keys(json& providers) {
  for (auto& [id, entry] : providers.items()) {
    if (!entry.is_object()) continue;
    // Uses the key mask, not the one for headers, so an empty `apiKey` also shows as "****".
    auto key = entry.find("apiKey");
    if (key != entry.end() && key->is_string()) {
      *key = mask_api_key(key->get_ref<const std::string&>());
    }
    auto headers = entry.find("headers");
    if (headers == entry.end() || !headers->is_object()) continue;
    for (auto& [name, value] : headers->items()) {
      if (value.is_string()) value = mask_secret_text(value.get_ref<const std::string&>());
    }
  }
}

json read_providers_view_locked() {
  auto config_path = openclaw_config_path();
  if (!config_path) return failure(config_path.message());

  // Without an `openclaw.json` the fallback agent is used with no configured providers, and its
  // own files are still read.
  std::string agent_id(kFallbackAgentId);
  json configured = json::object();
  auto text = read_json_file_text(*config_path);
  if (!text) return failure(text.message());
  if (*text) {
    auto config = parse_json_text(**text);
    if (!config) return failure(kViewConfigNotJson);
    agent_id = default_agent_id(*config);
    configured = configured_providers(*config);
  }

  auto models_path = agent_models_file(agent_id);
  if (!models_path) return failure(models_path.message());
  auto agent = read_agent_model_providers(*models_path);
  if (!agent) return failure(std::string(kViewAgentModelsFailed) + agent.message());

  json providers = merge_provider_views(configured, *agent);
  if (auto auth_path = agent_auth_profiles_file(agent_id)) {
    fill_keys_from_auth_profiles(providers, *auth_path);
  }
  // Must follow the filling: keys taken from the auth profiles would otherwise leave unmasked, and
  // a blank key already masked would look set and not be filled.
  mask_provider_keys(providers);
  return {{"ok", true}, {"providers", std::move(providers)}, {"defaultAgentId", agent_id}};
}

json read_providers_view() {
  auto lock = read_lock_gateway_files();
  return read_providers_view_locked();
}

}  // namespace tolvane::models
