/*
 * Reads the default model settings from `openclaw.json` and writes model settings and environment
 * variables back into it. Both writers load the document and check the payload before they copy
 * the file, then change the document in memory and save it whole. Problems come back as `ok:
 * false` objects. The `_locked` functions need the caller to hold the gateway files for the whole
 * run; the plain ones take that hold and call them.
 */
#include "models/model_config.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "gateway/allowed_origins.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "models/config_backup.hpp"
#include "models/providers_view.hpp"
#include "models/result_object.hpp"
#include "platform/private_dir.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kModelBackupFailed = "备份失败，已中止写入：";
constexpr std::string_view kEnvBackupFailed = "备份失败：";
constexpr std::string_view kBadPayload = "参数无效";
constexpr std::string_view kBadModels = "models 参数无效";
constexpr std::string_view kBadPatch = "patch 无效";
constexpr std::string_view kEnvNotText = "环境变量的值必须是文本或 null，未写入：";

// A member that is an object, else nothing.
const json* object_member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  // Points into `object` instead of copying, so the result is good only while that document lives
  // and the member stays in place.
  return found != object.end() && found->is_object() ? &*found : nullptr;
}

// What a writer carries from load to save: it changes `document` in place, and `home` is the
// folder to create before `path` is written.
struct LoadedConfig {
  fs::path path;
  fs::path home;
  json document;
};

// Reads `openclaw.json` for a writer: a missing file is an empty object. The error is the
// failure answer.
Result<LoadedConfig> load_for_write(std::string_view not_json_text) {
  auto home = openclaw_home_dir();
  if (!home) return home.error();
  fs::path path = *home / "openclaw.json";
  auto text = read_json_file_text(path);
  if (!text) return text.error();
  if (!*text) return LoadedConfig{path, *home, json::object()};
  auto doc = parse_json_text(**text);
  if (!doc) return make_error(std::string(not_json_text));
  // Writing into `{}` instead would drop whatever the file held.
  if (!doc->is_object()) return make_error(std::string(kWriterConfigNotObject));
  return LoadedConfig{path, *home, std::move(*doc)};
}

Status save(const LoadedConfig& config, const CopyPath& copy) {
  // On a first write the home folder may not exist yet, so it is made before the file.
  if (auto made = platform::make_private_folders(config.home); !made) return made;
  return write_json_document(config.path, config.document, TrailingNewline::Yes, copy);
}

// The snapshot shows env values masked; the web UI may send one back unchanged.
bool is_mask_of_stored(const json& vars, const std::string& name, const std::string& sent) {
  // The stored value is masked afresh and compared with the text sent. A name without stored text
  // never matches, so what was sent for it counts as a new value.
  auto stored = vars.find(name);
  return stored != vars.end() && stored->is_string() &&
         mask_secret_text(stored->get_ref<const std::string&>()) == sent;
}

// Moves text entries directly under `env` into `env.vars`: {"A": "1"} becomes {"vars": {"A":
// "1"}}. A flat value replaces one of the same name in `vars`; entries of other types stay where
// they are.
void move_flat_env_into_vars(json& env) {
  // Names are collected first, because erasing members inside the loop over them would invalidate
  // its iterator.
  std::vector<std::string> flat;
  for (const auto& [name, value] : env.items()) {
    if (name != "vars" && value.is_string()) flat.push_back(name);
  }
  if (flat.empty()) return;
  json& vars = ensure_object_member(env, "vars");
  for (const std::string& name : flat) {
    vars[name] = env[name];
    env.erase(name);
  }
}

}  // namespace

json read_model_config_locked() {
  auto path = openclaw_config_path();
  if (!path) return failure(path.message());
  auto text = read_json_file_text(*path);
  if (!text) return failure(text.message());
  // Both members start as empty objects, so a missing file, or settings that are absent or of
  // another type, still give a successful answer with both present.
  json answer = {{"ok", true}, {"model", json::object()}, {"models", json::object()}};
  if (!*text) return answer;
  auto doc = parse_json_text(**text);
  if (!doc) return failure(kReaderConfigNotJson);

  const json* agents = object_member(*doc, "agents");
  const json* defaults = agents ? object_member(*agents, "defaults") : nullptr;
  if (defaults) {
    if (const json* model = object_member(*defaults, "model")) answer["model"] = *model;
    if (const json* models = object_member(*defaults, "models")) answer["models"] = *models;
  }
  return answer;
}

json read_model_config() {
  auto lock = read_lock_gateway_files();
  return read_model_config_locked();
}

// A payload the model writer refuses: checked before the backup copy, so a refused call leaves
// no copy behind.
std::optional<std::string_view> model_payload_error(const json& payload) {
  if (!payload.is_object()) return kBadPayload;
  auto models = payload.find("models");
  // Null is let through because the writer takes it as a request to empty `models`.
  if (models != payload.end() && !models->is_object() && !models->is_null()) return kBadModels;
  return std::nullopt;
}

json write_model_config_locked(const json& payload) {
  // Loading comes first, so an unreadable or malformed file is reported ahead of a bad payload.
  auto config = load_for_write(kModelWriterNotJson);
  if (!config) return failure(config.message());
  if (auto refused = model_payload_error(payload)) return failure(*refused);

  auto copy = backup_openclaw_json(config->path);
  if (!copy) return failure(std::string(kModelBackupFailed) + copy.message());

  json& doc = config->document;
  json& defaults = ensure_object_member(ensure_object_member(doc, "agents"), "defaults");

  // Merged one level deep: with {"primary": "a", "fallbacks": ["b"]} stored, sending {"primary":
  // "c"} changes only `primary`. A null inside is stored as null, not taken as a removal, and a
  // `model` that is not an object is ignored.
  if (auto model = payload.find("model"); model != payload.end() && model->is_object()) {
    json& target = ensure_object_member(defaults, "model");
    for (const auto& [name, value] : model->items()) target[name] = value;
  }
  // Replaced whole, unlike `model`: stored entries that were not sent are gone. Null leaves an
  // empty object, and leaving `models` out changes nothing.
  if (auto models = payload.find("models"); models != payload.end()) {
    defaults["models"] = models->is_object() ? *models : json::object();
  }
  // Null removes the setting; any other value is stored as sent, and an absent one keeps what is
  // there.
  if (auto image = payload.find("imageGenerationModel"); image != payload.end()) {
    if (image->is_null()) {
      defaults.erase("imageGenerationModel");
    } else {
      defaults["imageGenerationModel"] = *image;
    }
  }

  // The copy step is already done here, so the failure answer reports `backupPath` too.
  if (auto saved = save(*config, *copy); !saved) {
    json answer = failure(saved.message());
    add_path_or_null(answer, "backupPath", *copy);
    return answer;
  }
  json answer = ok_result();
  add_path_if_made(answer, "backupPath", *copy);
  return answer;
}

json write_model_config(const json& payload) {
  // Held from the read to the write, so another writer using this lock cannot change the file in
  // between and have its change overwritten.
  auto lock = lock_gateway_files_unless_tool_runs();
  if (!lock) return failure(lock.message());
  return write_model_config_locked(payload);
}

json write_env_locked(const json& payload) {
  const json* patch = object_member(payload, "patch");
  if (patch == nullptr) return failure(kBadPatch);
  // One bad value refuses the whole patch before the file is loaded, and the message lists every
  // offending name.
  std::vector<std::string> not_text;
  for (const auto& [name, value] : patch->items()) {
    if (!value.is_null() && !value.is_string()) not_text.push_back(name);
  }
  if (!not_text.empty()) {
    return failure(fmt::format("{}{}", kEnvNotText, fmt::join(not_text, "、")));
  }

  auto config = load_for_write(kEnvWriterNotJson);
  if (!config) return failure(config.message());
  auto copy = backup_openclaw_json(config->path);
  if (!copy) return failure(std::string(kEnvBackupFailed) + copy.message());

  json& doc = config->document;
  json& env = ensure_object_member(doc, "env");
  // Must run before the patch is applied: removals and the mask check look only in `vars` and
  // would miss a value still lying directly under `env`.
  move_flat_env_into_vars(env);
  json& vars = ensure_object_member(env, "vars");
  for (const auto& [name, value] : patch->items()) {
    // Null and "" both remove the variable. A text equal to the mask of the stored value is
    // skipped, since storing it would replace the real value with its masked form.
    if (value.is_null() || value == "") {
      vars.erase(name);
    } else if (!is_mask_of_stored(vars, name, value.get_ref<const std::string&>())) {
      vars[name] = value;
    }
  }
  // `vars` goes first, as `env` is not empty while it holds it; removing the last variable can
  // thus remove `env` too. The references to erased members dangle from here on and must not be
  // used below.
  if (vars.empty()) env.erase("vars");
  if (env.empty()) doc.erase("env");

  if (auto saved = save(*config, *copy); !saved) return failure(saved.message());
  json answer = ok_result();
  add_path_if_made(answer, "backupPath", *copy);
  return answer;
}

json write_env(const json& payload) {
  auto lock = lock_gateway_files_unless_tool_runs();
  if (!lock) return failure(lock.message());
  return write_env_locked(payload);
}

}  // namespace tolvane::models
