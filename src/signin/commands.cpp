#include "signin/commands.hpp"

#include "signin/minimax_oauth.hpp"

namespace tolvane::signin::commands {

Answer run_minimax_oauth(const CallArgs& args, CommandContext& ctx) {
  auto region = args.text("region");
  if (!region) return region.error();
  return sign_in_with_minimax(*region, ctx.app, system_signin_env());
}

Answer run_openai_codex_oauth(const CallArgs&, CommandContext& ctx,
                              const CodexConfigWriters& writers) {
  CodexOptions options;
  options.port = codex_callback_port();
  options.io = ctx.io;
  return sign_in_with_openai_codex(ctx.app, system_signin_env(), writers, options);
}

}  // namespace tolvane::signin::commands
