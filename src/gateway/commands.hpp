#pragma once

#include "ipc/command.hpp"

// Bodies of the gateway runtime's commands: local settings, process control,
// start on demand, the tunnel, set-up status, install and version check. Each calls logic named
// for what it does (restart_gateway, ensure_gateway_running, ...), not for the command.
namespace tolvane::gateway::commands {

using Answer = Result<nlohmann::json>;

Answer read_gateway_local_config(const CallArgs& args, CommandContext& ctx);
Answer write_gateway_local_config(const CallArgs& args, CommandContext& ctx);
Answer restart_open_claw_gateway(const CallArgs& args, CommandContext& ctx);
Answer stop_open_claw_gateway(const CallArgs& args, CommandContext& ctx);
Answer ensure_open_claw_gateway(const CallArgs& args, CommandContext& ctx);
Answer gateway_tunnel_open(const CallArgs& args, CommandContext& ctx);
Answer gateway_tunnel_send(const CallArgs& args, CommandContext& ctx);
Answer gateway_tunnel_send_many(const CallArgs& args, CommandContext& ctx);
Answer gateway_tunnel_close(const CallArgs& args, CommandContext& ctx);
Answer get_open_claw_setup_status(const CallArgs& args, CommandContext& ctx);
// The name is kept on Linux, where it runs the shell install script.
Answer run_ensure_openclaw_windows_install(const CallArgs& args, CommandContext& ctx);
Answer check_openclaw_update(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::gateway::commands
