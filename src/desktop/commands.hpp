#pragma once

#include "ipc/command.hpp"

// Bodies of the desktop's own commands: stored keys, locale, quitting,
// autostart, the global shortcut, sleep prevention and self-update. The stored keys and the
// locale live in core/; this area owns only their commands.
namespace tolvane::desktop::commands {

using Answer = Result<nlohmann::json>;

Answer tolvane_kv_get(const CallArgs& args, CommandContext& ctx);
Answer tolvane_kv_set(const CallArgs& args, CommandContext& ctx);
Answer tolvane_kv_remove(const CallArgs& args, CommandContext& ctx);
Answer tolvane_set_app_locale(const CallArgs& args, CommandContext& ctx);
Answer quit_app(const CallArgs& args, CommandContext& ctx);
Answer get_autostart_enabled(const CallArgs& args, CommandContext& ctx);
Answer set_autostart_enabled(const CallArgs& args, CommandContext& ctx);
Answer get_global_shortcut_key(const CallArgs& args, CommandContext& ctx);
Answer set_global_shortcut_key(const CallArgs& args, CommandContext& ctx);
Answer get_prevent_sleep_enabled(const CallArgs& args, CommandContext& ctx);
Answer set_prevent_sleep_enabled(const CallArgs& args, CommandContext& ctx);
Answer check_tolvane_update(const CallArgs& args, CommandContext& ctx);
Answer install_tolvane_update(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::desktop::commands
