/*
 * Runs the two sign-in commands with the arguments and runtime of the call, and turns a
 * std::exception into error text so that it does not escape to the caller.
 */
#include "signin/commands.hpp"

#include <exception>

#include "signin/codex_oauth.hpp"
#include "signin/minimax_oauth.hpp"

namespace tolvane::signin::commands {

Answer run_minimax_oauth(const CallArgs& args, CommandContext& ctx) {
  auto region = args.text("region");
  if (!region) return region.error();
  try {
    return signin::run_minimax_oauth(*region, ctx.app, system_signin_env());
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

Answer run_openai_codex_oauth(const CallArgs&, CommandContext& ctx) {
  try {
    CodexOptions options;
    options.port = codex_callback_port();
    // Without a runtime here, wait_for_codex_callback returns an error before it binds the port.
    options.io = ctx.io;
    return signin::run_openai_codex_oauth(ctx.app, system_signin_env(),
                                          installed_codex_config_writers(), options);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

}  // namespace tolvane::signin::commands
