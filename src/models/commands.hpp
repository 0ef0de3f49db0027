#pragma once

#include "ipc/command.hpp"

// Bodies of the model and provider commands: model settings, environment variables, the restore
// of the newest configuration copy, the providers view, the AI snapshot and the providers patch.
// Each answers a result object with `ok`; none rejects the call.
//
// Backups: this area owns the per-file safety copies its writers make and the restore of the
// newest copy of `openclaw.json`. The coming `files/` area owns the backup and restore of the
// whole OpenClaw folder (`backup_openclaw_config`, `restore_openclaw_config`).
namespace tolvane::models::commands {

using Answer = Result<nlohmann::json>;

Answer read_open_claw_model_config(const CallArgs& args, CommandContext& ctx);
Answer write_open_claw_model_config(const CallArgs& args, CommandContext& ctx);
Answer write_open_claw_env(const CallArgs& args, CommandContext& ctx);
Answer restore_open_claw_config_to_latest_backup(const CallArgs& args, CommandContext& ctx);
Answer read_open_claw_providers(const CallArgs& args, CommandContext& ctx);
Answer read_open_claw_ai_snapshot(const CallArgs& args, CommandContext& ctx);
Answer write_open_claw_providers_patch(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::models::commands
