#pragma once

#include "ipc/command.hpp"

// Bodies of the chat-channel commands.
namespace tolvane::channels::commands {

using Answer = Result<nlohmann::json>;

Answer start_channel_qr_flow(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::channels::commands
