#pragma once

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/command_table.hpp"

namespace tolvane {

// Read back from the system each time; nothing is stored on our side.
Result<bool> get_autostart_enabled();
Status set_autostart_enabled(bool enabled);

namespace commands {
Result<nlohmann::json> get_autostart_enabled(const CallArgs& args, CommandContext& ctx);
Result<nlohmann::json> set_autostart_enabled(const CallArgs& args, CommandContext& ctx);
}  // namespace commands

}  // namespace tolvane
