/*
 * Builds the gateway's file paths, picks the default agent from parsed configuration and formats
 * backup time stamps. Every path starts from openclaw_home_dir, so a missing home folder gives the
 * same error everywhere. The two per-agent paths also share one id check. default_agent_id does
 * not apply that check: its result is tested only once it is passed to a path function.
 */
#include "gateway/openclaw_home.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/paths.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

Result<fs::path> agent_file_path(std::string_view agent_id, std::string_view file_name) {
  auto home = openclaw_home_dir();
  if (!home) return home.error();
  // Must come before the join: `/` with an absolute right-hand side would discard the home folder.
  if (!is_safe_agent_id(agent_id)) return make_error(std::string(kInvalidAgentIdError));
  return *home / "agents" / std::string(agent_id) / "agent" / std::string(file_name);
}

// The trimmed `id` of an entry when it is a text that is not blank.
std::optional<std::string> usable_id(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = entry.find("id");
  if (id == entry.end() || !id->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode(id->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<fs::path> openclaw_home_dir() {
  auto home = platform::home_dir();
  if (!home) return make_error(std::string(kNoHomeDirError));
  return *home / ".openclaw";
}

Result<fs::path> openclaw_config_path() {
  auto home = openclaw_home_dir();
  if (!home) return home.error();
  return *home / "openclaw.json";
}

bool is_safe_agent_id(std::string_view agent_id) {
  // The explicit length 3 keeps the NUL in the set; without it the literal would end there. ".."
  // is refused anywhere, so "a..b" fails too.
  return !agent_id.empty() && agent_id != "." &&
         agent_id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         agent_id.find("..") == std::string_view::npos;
}

Result<fs::path> agent_models_json_path(std::string_view agent_id) {
  return agent_file_path(agent_id, "models.json");
}

Result<fs::path> agent_auth_profiles_path(std::string_view agent_id) {
  return agent_file_path(agent_id, "auth-profiles.json");
}

std::string default_agent_id(const nlohmann::json& config) {
  if (!config.is_object()) return std::string(kFallbackAgentId);
  auto agents = config.find("agents");
  if (agents == config.end() || !agents->is_object()) return std::string(kFallbackAgentId);
  auto list = agents->find("list");
  if (list == agents->end() || !list->is_array() || list->empty()) {
    return std::string(kFallbackAgentId);
  }
  // A marked entry without a usable id is passed over, not final: ids "a", " " (marked), " b "
  // (marked) give "b". Only a boolean true marks an entry.
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto marked = entry.find("default");
    if (marked == entry.end() || !marked->is_boolean() || !marked->get<bool>()) continue;
    if (auto id = usable_id(entry)) return *id;
  }
  // Later unmarked entries are not tried. front() is valid because an empty list returned above.
  if (auto id = usable_id(list->front())) return *id;
  return std::string(kFallbackAgentId);
}

std::string backup_timestamp() {
  return format_backup_timestamp(fmt::localtime(std::time(nullptr)));
}

std::string format_backup_timestamp(const std::tm& local_time) {
  // tm_year counts from 1900 and tm_mon from 0: 125, 2, 7 at 9:05:02 gives "20250307-090502". Two
  // calls within one second give equal text.
  return fmt::format("{}{:02}{:02}-{:02}{:02}{:02}", local_time.tm_year + 1900,
                     local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour,
                     local_time.tm_min, local_time.tm_sec);
}

}  // namespace tolvane
