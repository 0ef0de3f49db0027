/*
 * Merges patches into stored provider settings and brings the auth profiles in line with them.
 * Patching works on model lists kept as objects keyed by id, and normalise_model_lists turns those
 * into arrays, so it belongs after the patch: an array met while merging counts as empty.
 * merge_auth_profiles uses the patch only for the ids to touch and for removals. It takes the keys
 * from the providers it is given, so it sees a new key only if they are already patched.
 */
#include "models/agent_files.hpp"

#include <fmt/format.h>

#include <set>

#include "common/text.hpp"
#include "gateway/gateway_json.hpp"
#include "platform/unicode_case.hpp"

namespace tolvane::models {
namespace {

using nlohmann::json;

constexpr std::string_view kBadProviderValue = "provider「{}」的合并内容无效";

// Lowercased with the same function that is_marker_api_key applies to its argument, so the match
// ignores case.
const std::set<std::string, std::less<>>& MARKER_API_KEYS() {
  static const std::set<std::string, std::less<>> markers = [] {
    std::set<std::string, std::less<>> set;
    for (std::string_view marker :
         {"minimax-oauth", "qwen-oauth", "custom-local", "secretref-managed"}) {
      set.insert(platform::unicode_lower(marker));
    }
    return set;
  }();
  return markers;
}

// The patch's model list laid over the stored one: models the patch does not name are dropped.
json merged_models(const json& entry, const json& patch_models) {
  auto stored = entry.find("models");
  const json empty = json::object();
  const json& old = stored != entry.end() && stored->is_object() ? *stored : empty;
  json merged = json::object();
  for (const auto& [model_id, value] : patch_models.items()) {
    auto previous = old.find(model_id);
    if (previous != old.end() && previous->is_object() && value.is_object()) {
      json model = *previous;
      // The merge is one level deep and stores nulls: {"a":1,"b":2} patched with {"b":null} gives
      // {"a":1,"b":null}.
      for (const auto& [name, member] : value.items()) model[name] = member;
      merged[model_id] = std::move(model);
    } else {
      merged[model_id] = value;
    }
  }
  return merged;
}

json patched_entry(const json& stored, const json& patch_entry) {
  json entry = stored.is_object() ? stored : json::object();
  for (const auto& [name, value] : patch_entry.items()) {
    if (name == "baseUrl" || name == "baseURL") {
      // The two spellings are one setting, so writing either drops the other. Members are visited
      // in sorted order, baseURL first, so a patch holding both leaves baseUrl.
      entry.erase(name == "baseUrl" ? "baseURL" : "baseUrl");
      entry[name] = value;
    } else if (name == "models") {
      if (value.is_null()) {
        entry.erase("models");
      } else if (value.is_object()) {
        entry["models"] = merged_models(entry, value);
      }
      // Any other type leaves the stored list as it is.
    } else {
      // Replaced whole, nested objects included. A null is stored as null here; it removes only
      // the model list.
      entry[name] = value;
    }
  }
  return entry;
}

// The map key, trimmed, becomes the id and overrides an id inside the value: {" m ":{"x":1}} gives
// [{"id":"m","x":1}]. A blank key is skipped, and a value that is not an object leaves a model
// with just its id.
json model_array(const json& models) {
  json list = json::array();
  for (const auto& [model_id, value] : models.items()) {
    std::string_view id = trim_unicode(model_id);
    if (id.empty()) continue;
    json model = value.is_object() ? value : json::object();
    model["id"] = std::string(id);
    list.push_back(std::move(model));
  }
  return list;
}

}  // namespace

// The key is not trimmed here; surrounding spaces would prevent a match.
bool is_marker_api_key(std::string_view trimmed_key) {
  return MARKER_API_KEYS().contains(platform::unicode_lower(trimmed_key));
}

std::optional<std::string> effective_api_key(std::string_view provider_id,
                                             const std::optional<std::string>& api_key) {
  // This must precede the test for a missing key, which would answer none. A marker key is not
  // blank, so for this provider too it falls through and gives none.
  if (provider_id == "ollama" && (!api_key || trim_unicode(*api_key).empty())) {
    return std::string(kOllamaLocalKey);
  }
  if (!api_key) return std::nullopt;
  std::string_view trimmed = trim_unicode(*api_key);
  if (trimmed.empty() || is_marker_api_key(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

// The key comes back as stored, blank or marker values included; effective_api_key does the
// filtering.
std::optional<std::string> entry_api_key(const json& providers, const std::string& id) {
  if (!providers.is_object()) return std::nullopt;
  auto entry = providers.find(id);
  if (entry == providers.end() || !entry->is_object()) return std::nullopt;
  auto key = entry->find("apiKey");
  if (key == entry->end() || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

// Entries are changed in place as the patch is walked, so on an error those before the bad one are
// already applied. A caller that needs all or nothing should pass a copy.
Status apply_provider_patch(json& providers, const json& patch) {
  for (const auto& [id, value] : patch.items()) {
    if (value.is_null()) {
      providers.erase(id);
    } else if (value.is_object()) {
      auto stored = providers.find(id);
      json entry = patched_entry(stored != providers.end() ? *stored : json(), value);
      providers[id] = std::move(entry);
    } else {
      return make_error(fmt::format(fmt::runtime(kBadProviderValue), id));
    }
  }
  return {};
}

// Arrays are kept as they are, so a second run changes nothing. A list that is neither object nor
// array, null included, becomes empty.
void normalise_model_lists(json& providers) {
  for (auto& [id, entry] : providers.items()) {
    if (!entry.is_object()) continue;
    auto models = entry.find("models");
    if (models == entry.end()) continue;
    if (models->is_object()) {
      *models = model_array(*models);
    } else if (!models->is_array()) {
      *models = json::array();
    }
  }
}

AuthProfilesMerge merge_auth_profiles(const std::optional<std::string>& text, const json& patch,
                                      const json& providers) {
  json document = {{"version", 1}, {"profiles", json::object()}, {"usageStats", json::object()}};
  if (text) {
    auto parsed = parse_json_text(*text);
    // Text that does not parse, or is not an object, is ignored and the fresh document above is
    // used.
    if (parsed && parsed->is_object()) document = std::move(*parsed);
  }
  json& profiles = document["profiles"];
  if (!profiles.is_object()) profiles = json::object();
  // Taken after a malformed profiles value has been replaced, so the comparison below covers only
  // what the patch loop does.
  const std::string before = profiles.dump();

  for (const auto& [id, value] : patch.items()) {
    const std::string profile_id = id + ":default";
    if (value.is_null()) {
      profiles.erase(profile_id);
      continue;
    }
    auto key = effective_api_key(id, entry_api_key(providers, id));
    if (!key) {
      // Without a usable key only a profile of type api_key goes; one of another type under this
      // id stays. The JSON default lets a missing or non-string type compare unequal instead of
      // throwing.
      auto stored = profiles.find(profile_id);
      if (stored != profiles.end() && stored->is_object() &&
          stored->value("type", json()) == "api_key") {
        profiles.erase(stored);
      }
      continue;
    }
    // Replaces the whole profile, whatever its type was, so extra members in it are lost.
    profiles[profile_id] = {{"type", "api_key"}, {"provider", id}, {"key", *key}};
  }
  // Objects dump in sorted key order, so rewriting a profile with equal content does not count as
  // a change. profiles refers into document, so this comes before the move.
  const bool changed = profiles.dump() != before;
  return {std::move(document), changed};
}

}  // namespace tolvane::models
