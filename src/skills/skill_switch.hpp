#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

// The skill switch: `skills.entries.<key>.enabled` in the gateway's `openclaw.json`.
namespace tolvane::skills {

inline constexpr std::string_view kEmptySkillKeyError = "skill_key 不能为空";
inline constexpr std::string_view kUnparsableConfigError =
    "当前 openclaw.json 无法解析为 JSON，已中止写入";
inline constexpr std::string_view kBackupFailedPrefix = "备份失败，已中止写入：";

// {ok, backupPath} or {ok: false, error}; never an error value.
nlohmann::json write_open_claw_skill_enabled(std::string_view skill_key, bool enabled);

}  // namespace tolvane::skills
