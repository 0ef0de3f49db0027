/*
 * Switches start at login on or off and reads its state through the platform backend, using the
 * product name as the entry's identity throughout.
 */
#include "desktop/autostart.hpp"

#include "config/app_identity.hpp"
#include "platform/autostart.hpp"

namespace tolvane {

Result<bool> autostart_enabled() {
  return platform::autostart().is_enabled(config::kProductName);
}

Status set_autostart(bool enabled) {
  platform::AutostartBackend& backend = platform::autostart();
  return enabled ? backend.enable(config::kProductName) : backend.disable(config::kProductName);
}

}  // namespace tolvane
