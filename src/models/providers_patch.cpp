/*
 * Applies a patch of provider definitions to the default agent's files in two phases. The first
 * checks the patch, loads the documents, puts real secrets back where masks were sent and edits
 * everything in memory, so a refusal there has touched nothing. The second copies and writes in a
 * fixed order: `models.json`, then `auth-profiles.json`, then `openclaw.json`. There is no
 * rollback: a failure in the second phase leaves the files written before it in place, and the
 * answer lists the copies made so far.
 */
#include "models/providers_patch.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "gateway/allowed_origins.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"
#include "models/agent_files.hpp"
#include "models/agent_paths.hpp"
#include "models/config_backup.hpp"
#include "models/providers_view.hpp"
#include "models/result_object.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_dir.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kBadPatch = "patch 无效";
constexpr std::string_view kBadProviderId =
    "provider 名称「{}」不合法，请用小写字母、数字与连字符（如 deepseek、xiaomi）";
constexpr std::string_view kConfigNotJson = "当前 openclaw.json 无法解析为 JSON，已中止写入";
constexpr std::string_view kConfigNotObject = "当前 openclaw.json 不是 JSON 对象，已中止写入";
constexpr std::string_view kModelsNotObject = "代理 models.json 不是 JSON 对象，已中止写入";
constexpr std::string_view kAuthNotObject =
    "代理 auth-profiles.json 不是 JSON 对象，请用编辑器修正后再试（本次未写入 models / openclaw）";
constexpr std::string_view kConfigCopyFailed = "备份 openclaw.json 失败：{}";
constexpr std::string_view kModelsCopyFailed = "备份代理 models.json 失败：{}";
constexpr std::string_view kModelsNotJson = "代理 models.json 无法解析：{}";
constexpr std::string_view kAuthReadFailed = "读取代理 auth-profiles.json 失败：{}";
constexpr std::string_view kAuthNotJson =
    "代理 auth-profiles.json 不是合法 JSON，请用编辑器修正后再试（本次未写入 models / openclaw）";
constexpr std::string_view kAuthCopyFailed =
    "models.json 已更新，但备份代理 auth-profiles.json 失败：{}（请重试保存以写入凭据）";
constexpr std::string_view kAuthWriteFailed =
    "models.json 已更新，但写入代理 auth-profiles.json 失败：{}（网关仍可能报无 API "
    "Key，请重试保存）";
constexpr std::string_view kConfigWriteFailed = "写入 openclaw.json 失败：{}";

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The format arrives as a run-time parameter, so fmt cannot check it at compile time. It is given
// one argument: a text asking for a second one would throw instead of producing a message.
std::string with(std::string_view format, std::string_view detail) {
  return fmt::format(fmt::runtime(format), detail);
}

// A document read for the patch: missing is an empty object. Any root but an object is refused
// like text that is not JSON: writing into `{}` instead would drop what the file held.
Result<json> read_object_document(const fs::path& path, std::string_view not_json,
                                  bool with_parser_text, std::string_view not_object) {
  // Reading has three outcomes that must stay apart: an error, success without a text (no file)
  // and success with a text.
  auto text = read_json_file_text(path);
  if (!text) return text.error();
  if (!*text) return json::object();
  auto doc = parse_json_text(**text);
  if (!doc)
    return make_error(with_parser_text ? with(not_json, doc.message()) : std::string(not_json));
  if (!doc->is_object()) return make_error(std::string(not_object));
  return std::move(*doc);
}

// The copies made so far and how a failure lists them.
struct Copies {
  CopyPath config;
  CopyPath models;
  CopyPath auth;

  // `listed` says how many copies the call had reached, and the members add up: 0 names none, 2
  // names the copies of `openclaw.json` and of the agent's `models.json`. A file that was reached
  // but not copied shows as null.
  json fail(std::string_view error, int listed) const {
    json answer = failure(error);
    if (listed >= 1) add_path_or_null(answer, "backupPath", config);
    if (listed >= 2) add_path_or_null(answer, "agentModelsBackupPath", models);
    if (listed >= 3) add_path_or_null(answer, "authProfilesBackupPath", auth);
    return answer;
  }
};

// Compares each sent header with the mask of the stored one of the same name, using the function
// that masked it for display. A stored "Bearer abc" is shown as "Bear****"; when "Bear****" comes
// back, the full text replaces it, while "Bearer xyz" matches no mask and stays as the new value.
// A header that is not stored, or whose value is not text, is left as sent.
void restore_masked_headers(json& entry, const json& view, const std::string& id) {
  auto sent = entry.find("headers");
  auto shown = view.find(id);
  if (sent == entry.end() || !sent->is_object() || shown == view.end() || !shown->is_object()) {
    return;
  }
  auto stored = shown->find("headers");
  if (stored == shown->end() || !stored->is_object()) return;
  for (auto& [name, value] : sent->items()) {
    auto original = stored->find(name);
    if (!value.is_string() || original == stored->end() || !original->is_string()) continue;
    const std::string& text = original->get_ref<const std::string&>();
    if (mask_secret_text(text) == value.get_ref<const std::string&>()) value = text;
  }
}

std::vector<std::string> patched_ids(const json& patch) {
  std::vector<std::string> ids;
  for (const auto& [id, unused] : patch.items()) ids.push_back(id);
  return ids;
}

}  // namespace

// The first and last characters are checked before the loop, so a hyphen met inside it has a
// successor and `id[i + 1]` stays in range. "open-ai2" passes; "a--b" is refused at its first
// hyphen.
bool is_valid_provider_id(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.back() == '-') return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '-') {
      if (id[i + 1] == '-') return false;
    } else if (!is_id_char(id[i])) {
      return false;
    }
  }
  return true;
}

// `providers` must already carry the patch, since the key is looked up there and not in the patch.
// The result decides whether `openclaw.json` is rewritten.
bool mirror_api_key_profiles(json& config, const json& patch, const json& providers) {
  json& profiles = ensure_object_member(ensure_object_member(config, "auth"), "profiles");
  // Taken after the two members are ensured, so merely adding an empty `auth.profiles` does not
  // count as a change. Objects keep their names sorted, so equal contents give equal dumps.
  const std::string before = profiles.dump();
  for (const auto& [id, value] : patch.items()) {
    const std::string profile_id = id + ":default";
    if (value.is_null()) {
      profiles.erase(profile_id);
      continue;
    }
    if (effective_api_key(id, entry_api_key(providers, id))) {
      profiles[profile_id] = {{"provider", id}, {"mode", "api_key"}};
      continue;
    }
    // With no key left, only a record in `api_key` mode is dropped; a profile of another mode
    // under the same id stays. The object test must come first because `value()` throws on
    // anything else.
    auto record = profiles.find(profile_id);
    if (record != profiles.end() && record->is_object() &&
        record->value("mode", json()) == "api_key") {
      profiles.erase(record);
    }
  }
  return profiles.dump() != before;
}

void remove_configured_providers(json& config, const std::vector<std::string>& ids) {
  json& providers = ensure_object_member(ensure_object_member(config, "models"), "providers");
  for (const std::string& id : ids) providers.erase(id);
}

// Runs on the patch before it is applied; afterwards a mask would already have replaced the real
// key. Null entries, which ask for removal, have nothing to restore. A stored "abcdefgh" is shown
// as "abcd****", and that text sent back becomes "abcdefgh" again.
void restore_masked_keys(json& patch, const json& view) {
  for (auto& [id, entry] : patch.items()) {
    if (!entry.is_object()) continue;
    auto sent = entry.find("apiKey");
    if (sent != entry.end() && sent->is_string()) {
      auto stored = entry_api_key(view, id);
      if (stored && mask_api_key(*stored) == sent->get_ref<const std::string&>()) *sent = *stored;
    }
    restore_masked_headers(entry, view, id);
  }
}

json write_providers_patch_locked(const json& payload) {
  auto patch_member = payload.is_object() ? payload.find("patch") : payload.end();
  if (!payload.is_object() || patch_member == payload.end() || !patch_member->is_object()) {
    return failure(kBadPatch);
  }
  // A copy, because restoring masked values edits the patch while the payload is const.
  json patch = *patch_member;
  // One bad id refuses the whole patch before a file is read, so valid entries beside it are not
  // applied either.
  for (const auto& [id, unused] : patch.items()) {
    if (!is_valid_provider_id(id)) return failure(with(kBadProviderId, id));
  }

  auto home = openclaw_home_dir();
  if (!home) return failure(home.message());
  const fs::path config_path = *home / "openclaw.json";
  auto kind = platform::file_kind(config_path);
  // Without a regular `openclaw.json` the settings are read as an empty object or refused, and the
  // file is neither copied nor written below: this call does not create it.
  const bool config_is_file = kind && *kind == platform::FileKind::Regular;
  auto config = read_object_document(config_path, kConfigNotJson, false, kConfigNotObject);
  if (!config) return failure(config.message());

  // The settings name the agent, and the agent decides which `models.json` and
  // `auth-profiles.json` are used, so `openclaw.json` has to be read first.
  const std::string agent_id = default_agent_id(*config);
  auto models_path = agent_models_file(agent_id);
  if (!models_path) return failure(models_path.message());
  auto models_doc = read_object_document(*models_path, kModelsNotJson, true, kModelsNotObject);
  if (!models_doc) return failure(models_doc.message());
  // A reference into `models_doc`: the edits made through it below are what gets written. A
  // missing member is inserted as null here and turned into an object on the next line.
  json& providers = (*models_doc)["providers"];
  if (!providers.is_object()) providers = json::object();

  // A masked key sent back stands for the key the view showed, wherever it was stored.
  json view = merge_provider_views(configured_providers(*config), providers);
  // A path that cannot be determined only leaves the view without those keys here; the same lookup
  // further down refuses the call.
  if (auto auth_path = agent_auth_profiles_file(agent_id)) {
    fill_keys_from_auth_profiles(view, *auth_path);
  }
  // Has to come between building the view and applying the patch: the view must show the old keys,
  // and the patch must carry real ones.
  restore_masked_keys(patch, view);

  if (auto applied = apply_provider_patch(providers, patch); !applied) {
    return failure(applied.message());
  }
  normalise_model_lists(providers);

  bool config_changed = false;
  // A patched id still listed in `models.providers` would go on showing in the merged view, even
  // after its removal from the agent's file, so the patched ids are taken out of `openclaw.json`.
  if (config_is_file) {
    const json configured = configured_providers(*config);
    bool listed = false;
    for (const auto& [id, unused] : patch.items()) listed = listed || configured.contains(id);
    if (listed) remove_configured_providers(*config, patched_ids(patch));
    // The call stands left of `||` on purpose: with `listed` first, a true value would skip it and
    // the auth profiles would not be updated.
    config_changed = mirror_api_key_profiles(*config, patch, providers) || listed;
  }

  auto auth_path = agent_auth_profiles_file(agent_id);
  if (!auth_path) return failure(auth_path.message());
  auto auth_text = read_json_file_text(*auth_path);
  if (!auth_text) return failure(with(kAuthReadFailed, auth_text.message()));
  // Parsed only to refuse a broken document while nothing has been written yet; the merge below
  // takes the text itself. A missing file passes.
  if (*auth_text) {
    auto auth_doc = parse_json_text(**auth_text);
    if (!auth_doc) return failure(kAuthNotJson);
    if (!auth_doc->is_object()) return failure(kAuthNotObject);
  }
  AuthProfilesMerge auth = merge_auth_profiles(*auth_text, patch, providers);

  // Everything above may refuse the call; only now are copies made, so a refusal leaves none.
  Copies copies;
  if (config_is_file) {
    auto copy = backup_openclaw_json(config_path);
    if (!copy) return failure(with(kConfigCopyFailed, copy.message()));
    copies.config = *copy;
  }
  auto models_copy = make_backup_copy(*models_path, kBackupInfix);
  if (!models_copy) return copies.fail(with(kModelsCopyFailed, models_copy.message()), 1);
  copies.models = *models_copy;

  if (auto made = platform::make_private_folders(models_path->parent_path()); !made) {
    return copies.fail(made.message(), 2);
  }
  if (auto written =
          write_json_document(*models_path, *models_doc, TrailingNewline::Yes, copies.models);
      !written) {
    return copies.fail(written.message(), 2);
  }

  // Left untouched when the merge changed nothing. By now `models.json` is already on disk, so
  // both messages here say so. The count rises from 2 to 3 once the copy of this file exists.
  if (auth.changed) {
    auto auth_copy = make_backup_copy(*auth_path, kBackupInfix);
    if (!auth_copy) return copies.fail(with(kAuthCopyFailed, auth_copy.message()), 2);
    copies.auth = *auth_copy;
    if (auto made = platform::make_private_folders(auth_path->parent_path()); !made) {
      return copies.fail(made.message(), 3);
    }
    if (auto written =
            write_json_document(*auth_path, auth.document, TrailingNewline::Yes, copies.auth);
        !written) {
      return copies.fail(with(kAuthWriteFailed, written.message()), 3);
    }
  }

  // Written last and only when changed, which implies that it was a regular file and was copied
  // above. A missing home folder, a failed folder creation and a failed write all end in the same
  // message.
  if (config_changed) {
    auto again = openclaw_home_dir();
    Status written = again ? platform::make_private_folders(*again) : Status(again.error());
    if (written) {
      written = write_json_document(config_path, *config, TrailingNewline::Yes, copies.config);
    }
    if (!written) return copies.fail(with(kConfigWriteFailed, written.message()), 3);
  }

  json answer = {{"ok", true}, {"defaultAgentId", agent_id}};
  add_path_if_made(answer, "backupPath", copies.config);
  add_path_if_made(answer, "agentModelsBackupPath", copies.models);
  add_path_if_made(answer, "authProfilesBackupPath", copies.auth);
  return answer;
}

json write_providers_patch(const json& payload) {
  auto lock = lock_gateway_files_unless_tool_runs();
  if (!lock) return failure(lock.message());
  return write_providers_patch_locked(payload);
}

}  // namespace tolvane::models
