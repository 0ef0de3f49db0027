/*
 * Connects named commands to the gateway functions that do the work. Each command first reads its
 * arguments by name and type, returning the first error before anything is started, and then
 * passes the values on and hands back the result as its answer. No state is kept here; what a call
 * needs from its surroundings comes through the context.
 */
#include "gateway/commands.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "gateway/gateway_local.hpp"
#include "gateway/gateway_process.hpp"
#include "gateway/gateway_start.hpp"
#include "gateway/gateway_tunnel.hpp"
#include "gateway/openclaw_ensure_install.hpp"
#include "gateway/openclaw_version_check.hpp"
#include "gateway/setup_status.hpp"

namespace tolvane::gateway::commands {
Answer read_gateway_local_config(const CallArgs&, CommandContext&) {
  return read_gateway_local_settings();
}

Answer write_gateway_local_config(const CallArgs& args, CommandContext&) {
  auto data = args.json("data");
  if (!data) return data.error();
  // A refused patch is answered with its own error; {ok: true} is sent only once it has been
  // applied.
  if (auto applied = apply_gateway_local_patch(*data); !applied) return applied.error();
  return nlohmann::json{{"ok", true}};
}

Answer restart_open_claw_gateway(const CallArgs&, CommandContext&) {
  // The qualifier is needed: without it the name would find this command itself, which takes other
  // arguments.
  return tolvane::restart_open_claw_gateway();
}

Answer stop_open_claw_gateway(const CallArgs&, CommandContext&) {
  return tolvane::stop_open_claw_gateway();
}

Answer ensure_open_claw_gateway(const CallArgs& args, CommandContext& ctx) {
  auto ws_url = args.text("wsUrl");
  if (!ws_url) return ws_url.error();
  return tolvane::ensure_open_claw_gateway(*ws_url, {}, ctx.io);
}

Answer gateway_tunnel_open(const CallArgs& args, CommandContext& ctx) {
  auto ws_url = args.text("wsUrl");
  if (!ws_url) return ws_url.error();
  auto token = args.opt_text("token");
  if (!token) return token.error();
  // The password is checked like every argument but stays with the page: it travels only in the
  // connect frame the page sends through the tunnel.
  auto password = args.opt_text("password");
  if (!password) return password.error();
  return null_or_error(tolvane::gateway_tunnel_open(ctx.app, *ws_url, *token));
}

Answer gateway_tunnel_send(const CallArgs& args, CommandContext&) {
  auto text = args.text("text");
  if (!text) return text.error();
  // The text is moved, so `text` must not be used after this call.
  return null_or_error(tolvane::gateway_tunnel_send(std::move(*text)));
}

Answer gateway_tunnel_send_many(const CallArgs& args, CommandContext& ctx) {
  auto texts = args.json("texts");
  if (!texts) return texts.error();
  // Checked whole before anything is queued, so a bad batch leaves no part of itself behind.
  const nlohmann::json& list = *texts;
  std::vector<std::string> frames;
  // An empty list passes and is handed on as an empty batch; one item that is not a string refuses
  // the whole list.
  bool all_text = list.is_array();
  if (all_text) {
    frames.reserve(list.size());
    for (const auto& item : list) {
      if (!item.is_string()) {
        all_text = false;
        break;
      }
      frames.push_back(item.get_ref<const std::string&>());
    }
  }
  if (!all_text) {
    return make_error(
        fmt::format("invalid args `texts` for command `{}`: expected a list of texts", ctx.name));
  }
  return null_or_error(tolvane::gateway_tunnel_send_many(std::move(frames)));
}

Answer gateway_tunnel_close(const CallArgs&, CommandContext&) {
  // The call gives no result to check, so the command answers null.
  close_current_tunnel();
  return nlohmann::json(nullptr);
}

Answer get_open_claw_setup_status(const CallArgs&, CommandContext&) {
  return tolvane::get_open_claw_setup_status();
}

// "skipOnboard" is read as a plain boolean and "upgrade" as an optional one, which counts as false
// when left out.
Answer run_ensure_openclaw_windows_install(const CallArgs& args, CommandContext& ctx) {
  auto skip_onboard = args.boolean("skipOnboard");
  if (!skip_onboard) return skip_onboard.error();
  auto upgrade = args.opt_bool("upgrade");
  if (!upgrade) return upgrade.error();
  // Looked up only after both arguments have been accepted, so a bad argument is reported ahead of
  // a script that cannot be resolved.
  auto script = resolve_install_script();
  if (!script) return script.error();
  return run_ensure_install(ctx.app, InstallRun{*script, *skip_onboard, upgrade->value_or(false)});
}

Answer check_openclaw_update(const CallArgs&, CommandContext&) {
  return tolvane::check_openclaw_update();
}

}  // namespace tolvane::gateway::commands
