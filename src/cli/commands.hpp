#pragma once

#include "ipc/command.hpp"

// Bodies of the gateway command-line commands: skill and plugin verbs, the plugin install, the
// package file picker, diagnostics and onboarding.
//
// This area owns what runs the `openclaw` tool: the `openclaw_skills_*` and `openclaw_plugins_*`
// verbs. The coming `skills/` area owns the `skills_*` commands, which work on skill folders
// and archives directly, without the tool; neither calls the other.
namespace tolvane::cli::commands {

using Answer = Result<nlohmann::json>;

Answer openclaw_skills_list(const CallArgs& args, CommandContext& ctx);
Answer openclaw_skills_check(const CallArgs& args, CommandContext& ctx);
Answer openclaw_skills_info(const CallArgs& args, CommandContext& ctx);
Answer openclaw_skills_search(const CallArgs& args, CommandContext& ctx);
Answer openclaw_skills_install(const CallArgs& args, CommandContext& ctx);
Answer openclaw_skills_update(const CallArgs& args, CommandContext& ctx);
Answer openclaw_skills_uninstall(const CallArgs& args, CommandContext& ctx);
Answer openclaw_plugins_list(const CallArgs& args, CommandContext& ctx);
Answer openclaw_plugins_inspect(const CallArgs& args, CommandContext& ctx);
Answer openclaw_plugins_update(const CallArgs& args, CommandContext& ctx);
Answer openclaw_plugins_uninstall(const CallArgs& args, CommandContext& ctx);
Answer openclaw_plugins_set_enabled(const CallArgs& args, CommandContext& ctx);
Answer openclaw_plugins_install(const CallArgs& args, CommandContext& ctx);
Answer plugins_pick_package_file(const CallArgs& args, CommandContext& ctx);
Answer run_openclaw_doctor(const CallArgs& args, CommandContext& ctx);
Answer run_openclaw_onboard(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::cli::commands
