#pragma once

#include "ipc/command.hpp"

// Bodies of the file commands: local files, their preview and Office conversion, the workspace
// identity, and the zip backup and restore of the whole OpenClaw home (the configuration
// copies that writers keep beside a file stay the models area's).
namespace tolvane::files::commands {

using Answer = Result<nlohmann::json>;

Answer read_workspace_identity(const CallArgs& args, CommandContext& ctx);
Answer shell_open_external_url(const CallArgs& args, CommandContext& ctx);
Answer shell_open_file_url(const CallArgs& args, CommandContext& ctx);
Answer preview_open_local(const CallArgs& args, CommandContext& ctx);
Answer preview_libre_office_status(const CallArgs& args, CommandContext& ctx);
Answer preview_open_libre_office_download_page(const CallArgs& args, CommandContext& ctx);
Answer estimate_openclaw_backup_size(const CallArgs& args, CommandContext& ctx);
Answer backup_openclaw_config(const CallArgs& args, CommandContext& ctx);
Answer restore_openclaw_config(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::files::commands
