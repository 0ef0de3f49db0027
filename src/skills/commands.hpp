/*
 * Declares the skill command handlers, which share one signature: arguments in, and a JSON value
 * or an error out.
 */
#pragma once

#include "ipc/command.hpp"

// Bodies of the skill commands: local skill folders and installs, the skill switch, and the
// ClawHub registry.
namespace tolvane::skills::commands {

using Answer = Result<nlohmann::json>;

// The local commands below treat a blank installRoot as this default folder.
Answer skills_default_install_root(const CallArgs& args, CommandContext& ctx);
Answer skills_list_installed(const CallArgs& args, CommandContext& ctx);
Answer skills_delete(const CallArgs& args, CommandContext& ctx);
// The pickers only return a path, or null when none was chosen; installing takes a separate
// command.
Answer skills_pick_zip_file(const CallArgs& args, CommandContext& ctx);
Answer skills_pick_folder(const CallArgs& args, CommandContext& ctx);
Answer skills_install_zip_path(const CallArgs& args, CommandContext& ctx);
Answer skills_install_zip_base64(const CallArgs& args, CommandContext& ctx);
Answer skills_install_from_folder(const CallArgs& args, CommandContext& ctx);
Answer write_open_claw_skill_enabled(const CallArgs& args, CommandContext& ctx);
// The registry commands may block for the length of their rate-limit waits.
Answer clawhub_skill_detail(const CallArgs& args, CommandContext& ctx);
Answer clawhub_package_detail(const CallArgs& args, CommandContext& ctx);
Answer clawhub_packages_search(const CallArgs& args, CommandContext& ctx);
Answer clawhub_download_skill_zip(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::skills::commands
