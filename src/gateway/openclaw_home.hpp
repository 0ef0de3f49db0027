#pragma once

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Where the gateway's files are. Nothing here creates, checks or caches anything: every call
// computes its answer anew.

namespace tolvane {

inline constexpr std::string_view kNoHomeDirError = "无法解析用户主目录";
inline constexpr std::string_view kInvalidAgentIdError = "无效的 agent id";
inline constexpr std::string_view kFallbackAgentId = "main";

// `.openclaw` in the user's home folder. Fails with "无法解析用户主目录".
Result<std::filesystem::path> openclaw_home_dir();

// `openclaw.json` in the OpenClaw home; the error of openclaw_home_dir otherwise.
Result<std::filesystem::path> openclaw_config_path();

// Whether an agent id may name a folder: not empty, not ".", and free of "/", "\", ".." and NUL.
// Ids come from the gateway's configuration, which must not steer a write out of its folder.
bool is_safe_agent_id(std::string_view agent_id);

// `<home>/agents/<agent id>/agent/models.json` and `.../auth-profiles.json`. The id is one path
// component, used as given (not trimmed). Fail with the error of openclaw_home_dir, or with
// "无效的 agent id" when is_safe_agent_id refuses the id.
Result<std::filesystem::path> agent_models_json_path(std::string_view agent_id);
Result<std::filesystem::path> agent_auth_profiles_path(std::string_view agent_id);

// The default agent of a parsed `openclaw.json`: the trimmed `id` of the first `agents.list`
// entry marked `default` true whose id is not blank, else the first entry's trimmed id when it is
// not blank, else "main". Any other shape gives "main".
std::string default_agent_id(const nlohmann::json& config);

// The current local time as YYYYMMDD-HHMMSS, which names backup copies.
std::string backup_timestamp();
std::string format_backup_timestamp(const std::tm& local_time);

}  // namespace tolvane
