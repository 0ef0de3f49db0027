/*
 * Sets one skill's enabled flag by reading the gateway config, copying it, editing the parsed
 * document and writing it back. The lock sits in a local from before the read until the function
 * returns, so no step runs outside it. Each failing step returns early with its own error object,
 * and the config is written only after the backup step has succeeded.
 */
#include "skills/skill_switch.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "common/text.hpp"
#include "gateway/gateway_json.hpp"
#include "gateway/openclaw_home.hpp"

namespace tolvane::skills {
namespace {

nlohmann::json failure(std::string_view text) {
  return {{"ok", false}, {"error", std::string(text)}};
}

// A member that is missing or of another type is overwritten: {"skills": 5} becomes {"skills":
// {}}. The reference points into parent and is valid only as long as that member stays.
nlohmann::json& object_member(nlohmann::json& parent, const std::string& name) {
  auto& member = parent[name];
  if (!member.is_object()) member = nlohmann::json::object();
  return member;
}

}  // namespace

nlohmann::json write_open_claw_skill_enabled(std::string_view skill_key, bool enabled) {
  const std::string key(trim_unicode(skill_key));
  if (key.empty()) return failure(kEmptySkillKeyError);
  auto config = openclaw_config_path();
  if (!config) return failure(config.message());
  // A tool run may load the file early and write it back late; a switch in between would be lost.
  auto lock = lock_gateway_files_unless_tool_runs();
  if (!lock) return failure(lock.message());

  auto text = read_json_file_text(*config);
  if (!text) return failure(text.message());
  nlohmann::json doc = nlohmann::json::object();
  // Without a text, doc stays {} and the switch starts a new document.
  if (*text) {
    auto parsed = parse_json_text(**text);
    if (!parsed) return failure(kUnparsableConfigError);
    doc = std::move(*parsed);
  }
  // Copied after the parse check, so unparsable text is refused without leaving a backup behind.
  auto copy = make_backup_copy(*config, kSkillBackupInfix);
  if (!copy) return failure(std::string(kBackupFailedPrefix) + copy.message());

  // Valid JSON such as [1,2] gets this far and is replaced by an object.
  if (!doc.is_object()) doc = nlohmann::json::object();
  auto& entries = object_member(object_member(doc, "skills"), "entries");
  object_member(entries, key)["enabled"] = enabled;

  std::error_code ec;
  std::filesystem::create_directories(config->parent_path(), ec);
  if (ec) return failure(ec.message());
  auto written = write_json_document(*config, doc, TrailingNewline::Yes, *copy);
  if (!written) return failure(written.message());
  nlohmann::json result = {{"ok", true}};
  if (*copy) result["backupPath"] = (*copy)->string();
  return result;
}

}  // namespace tolvane::skills
