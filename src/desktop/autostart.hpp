#pragma once

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tolvane {

// Read back from the system each time; nothing is stored on our side.
Result<bool> autostart_enabled();
Status set_autostart(bool enabled);

}  // namespace tolvane
