#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

// The default model settings of all agents (`agents.defaults.model`, `.models`,
// `.imageGenerationModel`) and the gateway's environment variables (`env.vars`) in
// `openclaw.json`. Every function answers the command's result object and never fails otherwise.
//
// The `_locked` forms expect the caller to hold the gateway files (the AI snapshot, a flow that
// writes several files); the others take them themselves and must not be called while they are
// held. Those writers run on the Serial worker, so they never wait for a run of the tool: while
// one holds the files they answer its busy text and write nothing.
namespace tolvane::models {

inline constexpr std::string_view kReaderConfigNotJson =
    "openclaw.json 不是合法 JSON，请用 CLI 或编辑器修正后再试";
inline constexpr std::string_view kModelWriterNotJson =
    "当前 openclaw.json 无法解析为 JSON，已中止写入";
inline constexpr std::string_view kEnvWriterNotJson = "当前 openclaw.json 无法解析为 JSON";
inline constexpr std::string_view kWriterConfigNotObject =
    "当前 openclaw.json 不是 JSON 对象，已中止写入";

// {ok, model, models} or {ok: false, error}.
nlohmann::json read_model_config_locked();
nlohmann::json read_model_config();

// Patches `agents.defaults` from {model?, models?, imageGenerationModel?} after a backup copy.
nlohmann::json write_model_config_locked(const nlohmann::json& payload);
nlohmann::json write_model_config(const nlohmann::json& payload);

// Sets or removes `env.vars` entries from {patch: {NAME: text | "" | null}} after a backup copy;
// text members of `env` itself move into `env.vars` first. A value of another kind refuses the
// whole patch with an error naming it. A value equal to the masked form of the stored one (the
// snapshot shows values masked) keeps the stored value.
nlohmann::json write_env_locked(const nlohmann::json& payload);
nlohmann::json write_env(const nlohmann::json& payload);

}  // namespace tolvane::models
