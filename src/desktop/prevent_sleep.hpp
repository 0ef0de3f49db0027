#pragma once

#include <atomic>
#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tolvane {

// The last sleep-prevention state the system accepted; off at every start.
extern std::atomic<bool> PREVENT_SLEEP_ENABLED;

bool prevent_sleep_enabled();

// Asks the system to keep the computer awake (or stops asking); a refusal leaves the flag as it
// was and reads "SetThreadExecutionState failed".
Status set_prevent_sleep(bool enabled);

}  // namespace tolvane
