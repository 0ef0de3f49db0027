/*
 * Combines the providers view, the default model settings and the gateway configuration into one
 * answer for display. The locked reader gathers the three parts; the builder passes a failed view
 * or settings answer through whole, or else picks out the fields, giving empty values for missing
 * or mistyped ones. Model references from the settings and from the providers meet in one set. The
 * unlocked entry takes a single reader's hold around all the reads.
 */
#include "models/ai_snapshot.hpp"

#include <set>
#include <string>

#include "common/text.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "models/model_config.hpp"
#include "models/providers_view.hpp"

namespace tolvane::models {
namespace {

using nlohmann::json;

// Returns a copy. The empty object for a missing or mistyped member lets calls be chained, and
// lets callers use `value()`, which throws on anything but an object or its subtypes.
json object_or_empty(const json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_object() ? *found : json::object();
}

std::string trimmed_text(const json& value) {
  return value.is_string() ? std::string(trim_unicode(value.get_ref<const std::string&>()))
                           : std::string();
}

// Order and repeats are kept; entries that are not text, or are blank once trimmed, drop out: [" a
// ", 3, ""] gives ["a"].
json trimmed_fallbacks(const json& model) {
  json fallbacks = json::array();
  auto list = model.find("fallbacks");
  if (list == model.end() || !list->is_array()) return fallbacks;
  for (const json& entry : *list) {
    std::string ref = trimmed_text(entry);
    if (!ref.empty()) fallbacks.push_back(std::move(ref));
  }
  return fallbacks;
}

void add_provider_refs(std::set<std::string>& refs, const json& providers) {
  for (const auto& [id, entry] : providers.items()) {
    if (!entry.is_object() || entry.empty()) continue;
    auto models = entry.find("models");
    if (models == entry.end()) continue;
    // Both shapes of `models` count. Under provider `p`, the array [{"id": " m "}] and the object
    // {"m": {}} each give `p/m`.
    if (models->is_array()) {
      for (const json& model : *models) {
        if (!model.is_object()) continue;
        // The null default asks for plain JSON, so a missing or numeric `id` becomes "" and is
        // skipped; a text default would throw on a number.
        std::string model_id = trimmed_text(model.value("id", json()));
        if (!model_id.empty()) refs.insert(id + "/" + model_id);
      }
    } else if (models->is_object()) {
      for (const auto& [key, unused] : models->items()) {
        std::string_view model_id = trim_unicode(key);
        if (!model_id.empty()) refs.insert(id + "/" + std::string(model_id));
      }
    }
  }
}

// `agents.defaults.imageGenerationModel`: its trimmed `primary` when an object, the trimmed text
// when a text, else "".
std::string image_generation_model(const json& config) {
  if (!config.is_object()) return "";
  const json agents = object_or_empty(config, "agents");
  const json defaults = object_or_empty(agents, "defaults");
  auto image = defaults.find("imageGenerationModel");
  if (image == defaults.end()) return "";
  if (image->is_object()) return trimmed_text(image->value("primary", json()));
  return trimmed_text(*image);
}

// Masked like provider keys: the variables are mostly keys (OPENAI_API_KEY and the like).
json env_vars(const json& config) {
  if (!config.is_object()) return json::object();
  // Masking changes this copy, so `config` keeps its stored values. The env writer compares what
  // it is sent with the same mask, so both must go on using `mask_secret_text`.
  json vars = object_or_empty(object_or_empty(config, "env"), "vars");
  for (auto& [name, value] : vars.items()) {
    if (value.is_string()) value = mask_secret_text(value.get_ref<const std::string&>());
  }
  return vars;
}

}  // namespace

json build_ai_snapshot(const json& providers_view, const json& model_config, const json& config) {
  // A missing `ok` counts as failure. Both answers must be objects, as `value()` throws on other
  // types.
  if (providers_view.value("ok", false) != true) return providers_view;
  if (model_config.value("ok", false) != true) return model_config;

  auto agent = providers_view.find("defaultAgentId");
  std::string agent_id = agent != providers_view.end() && agent->is_string()
                             ? agent->get<std::string>()
                             : std::string(kFallbackAgentId);
  json providers = object_or_empty(providers_view, "providers");
  json model = object_or_empty(model_config, "model");
  json models = object_or_empty(model_config, "models");
  std::string primary = trimmed_text(model.value("primary", json()));
  json fallbacks = trimmed_fallbacks(model);

  // The set drops repeats, such as a primary that is also a key of `models`, and hands the
  // references out in byte order.
  std::set<std::string> refs;
  for (const auto& [key, unused] : models.items()) {
    std::string_view ref = trim_unicode(key);
    if (!ref.empty()) refs.emplace(ref);
  }
  add_provider_refs(refs, providers);
  // The primary and the fallbacks go in even when no provider lists them, so the current choice
  // can still be picked.
  if (!primary.empty()) refs.insert(primary);
  for (const json& ref : fallbacks) refs.insert(ref.get<std::string>());

  return {{"ok", true},
          {"defaultAgentId", agent_id},
          {"providers", std::move(providers)},
          {"model", std::move(model)},
          {"models", std::move(models)},
          {"primaryModel", primary},
          {"fallbacks", std::move(fallbacks)},
          {"modelRefs", json(std::vector<std::string>(refs.begin(), refs.end()))},
          {"imageGenerationModel", image_generation_model(config)},
          {"envVars", env_vars(config)}};
}

json read_ai_snapshot_locked() {
  json view = read_providers_view_locked();
  json reader = read_model_config_locked();
  // Stays null when the path, the read or the parse fails; the builder then gives "" for the image
  // model and {} for the variables.
  json config;
  if (auto path = openclaw_config_path()) {
    auto text = read_json_file_text(*path);
    if (text && *text) {
      if (auto doc = parse_json_text(**text)) config = std::move(*doc);
    }
  }
  return build_ai_snapshot(view, reader, config);
}

json read_ai_snapshot() {
  auto lock = read_lock_gateway_files();
  return read_ai_snapshot_locked();
}

}  // namespace tolvane::models
