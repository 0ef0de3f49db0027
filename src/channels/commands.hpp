#pragma once

#include "ipc/command.hpp"

// Bodies of the chat channel commands: channel settings in `openclaw.json`, the channel plugins'
// folders, the Feishu/Lark set-up and the channels' login flows.
namespace tolvane::channels::commands {

using Answer = Result<nlohmann::json>;

Answer write_channel_config(const CallArgs& args, CommandContext& ctx);
Answer check_channel_plugin_installed(const CallArgs& args, CommandContext& ctx);
Answer cleanup_channel_residue(const CallArgs& args, CommandContext& ctx);
Answer configure_feishu_plugin(const CallArgs& args, CommandContext& ctx);
Answer start_channel_qr_flow(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::channels::commands
