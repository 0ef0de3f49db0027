/*
 * Declares command bodies with the `CommandBody` signature, so a command table entry can point
 * straight at them. They read arguments unchecked, so check_arg must have passed first.
 */
#pragma once

#include "shell/command_table.hpp"

// Bodies of the application shell's own commands.
namespace tolvane::shell_commands {

Result<nlohmann::json> kv_get(const CallArgs& args, CommandContext& ctx);
Result<nlohmann::json> kv_set(const CallArgs& args, CommandContext& ctx);
Result<nlohmann::json> kv_remove(const CallArgs& args, CommandContext& ctx);
Result<nlohmann::json> set_app_locale(const CallArgs& args, CommandContext& ctx);
Result<nlohmann::json> quit_app(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::shell_commands
