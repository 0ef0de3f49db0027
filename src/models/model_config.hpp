#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

// The default model settings of all agents (`agents.defaults.model`, `.models`,
// `.imageGenerationModel`) and the gateway's environment variables (`env.vars`) in
// `openclaw.json`. Every function answers the command's result object and never fails otherwise.
//
// The `_locked` forms expect the caller to hold lock_gateway_files() (the AI snapshot, a flow
// that writes several files); the others take the lock themselves and must not be called while
// it is held.
namespace tolvane::models {

inline constexpr std::string_view kReaderConfigNotJson =
    "openclaw.json 不是合法 JSON，请用 CLI 或编辑器修正后再试";
inline constexpr std::string_view kModelWriterNotJson =
    "当前 openclaw.json 无法解析为 JSON，已中止写入";
inline constexpr std::string_view kEnvWriterNotJson = "当前 openclaw.json 无法解析为 JSON";

// {ok, model, models} or {ok: false, error}.
nlohmann::json read_model_config_locked();
nlohmann::json read_model_config();

// Patches `agents.defaults` from {model?, models?, imageGenerationModel?} after a backup copy.
nlohmann::json write_model_config_locked(const nlohmann::json& payload);
nlohmann::json write_model_config(const nlohmann::json& payload);

// Sets or removes `env.vars` entries from {patch: {NAME: text | "" | null}} after a backup copy;
// text members of `env` itself move into `env.vars` first.
nlohmann::json write_env_locked(const nlohmann::json& payload);
nlohmann::json write_env(const nlohmann::json& payload);

}  // namespace tolvane::models
