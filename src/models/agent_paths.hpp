#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The default agent's `models.json` and `auth-profiles.json`, as the gateway runtime names them,
// refusing a path that runs through a symbolic link below the OpenClaw home: an agent folder
// linked elsewhere would steer the providers patch's writes (and copies of keys) out of it.
namespace tolvane::models {

inline constexpr std::string_view kSymlinkedAgentPath = "拒绝使用符号链接的代理路径：{}";

Result<std::filesystem::path> agent_models_file(std::string_view agent_id);
Result<std::filesystem::path> agent_auth_profiles_file(std::string_view agent_id);

}  // namespace tolvane::models
