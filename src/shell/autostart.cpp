/*
 * Reads and changes the autostart setting in two layers: plain functions ask the platform backend
 * under the product name, and the command bodies turn their results into JSON. A successful change
 * answers null.
 */
#include "shell/autostart.hpp"

#include "config/app_identity.hpp"
#include "platform/autostart.hpp"

namespace tolvane {

Result<bool> get_autostart_enabled() {
  return platform::autostart().is_enabled(config::kProductName);
}

Status set_autostart_enabled(bool enabled) {
  platform::AutostartBackend& backend = platform::autostart();
  return enabled ? backend.enable(config::kProductName) : backend.disable(config::kProductName);
}

namespace commands {

Result<nlohmann::json> get_autostart_enabled(const CallArgs&, CommandContext&) {
  // Qualified, since the bare name would find this command body instead.
  auto enabled = tolvane::get_autostart_enabled();
  if (!enabled) return enabled.error();
  return nlohmann::json(*enabled);
}

Result<nlohmann::json> set_autostart_enabled(const CallArgs& args, CommandContext&) {
  if (auto st = tolvane::set_autostart_enabled(args.boolean("enabled")); !st) return st.error();
  return nlohmann::json();
}

}  // namespace commands

}  // namespace tolvane
