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
Answer preview_show_libre_office_install_dialog(const CallArgs& args, CommandContext& ctx);
Answer dialog_open_file(const CallArgs& args, CommandContext& ctx);
Answer file_save_copy_as(const CallArgs& args, CommandContext& ctx);
Answer save_chat_attachment(const CallArgs& args, CommandContext& ctx);
Answer dialog_save_base64_file(const CallArgs& args, CommandContext& ctx);
Answer shell_copy_local_file_for_share(const CallArgs& args, CommandContext& ctx);
Answer shell_prepare_email_with_local_file(const CallArgs& args, CommandContext& ctx);

}  // namespace tolvane::files::commands
