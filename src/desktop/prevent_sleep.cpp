/*
 * Passes the sleep request to the system first and records it in an atomic flag only when
 * accepted, so readers never see a refused state.
 */
#include "desktop/prevent_sleep.hpp"

#include "platform/sleep_inhibit.hpp"

namespace tolvane {

std::atomic<bool> PREVENT_SLEEP_ENABLED{false};

bool prevent_sleep_enabled() {
  return PREVENT_SLEEP_ENABLED.load(std::memory_order_relaxed);
}

Status set_prevent_sleep(bool enabled) {
  if (!platform::sleep_inhibitor().set_inhibited(enabled)) {
    return make_error("SetThreadExecutionState failed");
  }
  PREVENT_SLEEP_ENABLED.store(enabled, std::memory_order_relaxed);
  return {};
}

}  // namespace tolvane
