/*
 * Connects the commands to the model functions and returns their result objects as they come, `ok:
 * false` included. The three writers that take a `payload` fetch it from the call first; the other
 * bodies ignore their arguments. None of them takes a lock itself.
 */
#include "models/commands.hpp"

#include "models/ai_snapshot.hpp"
#include "models/config_backup.hpp"
#include "models/model_config.hpp"
#include "models/providers_patch.hpp"
#include "models/providers_view.hpp"

namespace tolvane::models::commands {

Answer read_open_claw_model_config(const CallArgs&, CommandContext&) {
  return read_model_config();
}

Answer write_open_claw_model_config(const CallArgs& args, CommandContext&) {
  auto payload = args.json("payload");
  // Only a payload that cannot be fetched ends in an error Result; one of the wrong shape reaches
  // the writer, which answers it with `ok: false`.
  if (!payload) return payload.error();
  return write_model_config(*payload);
}

Answer write_open_claw_env(const CallArgs& args, CommandContext&) {
  auto payload = args.json("payload");
  if (!payload) return payload.error();
  return write_env(*payload);
}

Answer restore_open_claw_config_to_latest_backup(const CallArgs&, CommandContext&) {
  return restore_latest_backup();
}

Answer read_open_claw_providers(const CallArgs&, CommandContext&) {
  return read_providers_view();
}

Answer read_open_claw_ai_snapshot(const CallArgs&, CommandContext&) {
  return read_ai_snapshot();
}

Answer write_open_claw_providers_patch(const CallArgs& args, CommandContext&) {
  auto payload = args.json("payload");
  if (!payload) return payload.error();
  return write_providers_patch(*payload);
}

}  // namespace tolvane::models::commands
