#pragma once

#include "ipc/command.hpp"
#include "signin/codex_oauth.hpp"

// Bodies of the sign-in commands. Each resolves {ok: true, provider[, region]} or rejects the call
// with the flow's English error text.
namespace tolvane::signin::commands {

using Answer = Result<nlohmann::json>;

Answer run_minimax_oauth(const CallArgs& args, CommandContext& ctx);
// The row's adaptor in app/ passes the models area's writers.
Answer run_openai_codex_oauth(const CallArgs& args, CommandContext& ctx,
                              const CodexConfigWriters& writers);

}  // namespace tolvane::signin::commands
