#include "files/commands.hpp"

#include "files/backup_zip.hpp"
#include "files/external_link.hpp"
#include "files/local_file_url.hpp"
#include "files/local_preview.hpp"
#include "files/office_convert.hpp"
#include "files/restore_zip.hpp"
#include "files/workspace_identity.hpp"
#include "platform/open_default.hpp"

namespace tolvane::files::commands {

Answer read_workspace_identity(const CallArgs&, CommandContext&) {
  return files::read_workspace_identity();
}

Answer shell_open_external_url(const CallArgs& args, CommandContext&) {
  auto url = args.text("url");
  if (!url) return url.error();
  return open_external_url(*url, platform::open_uri_with_default_handler);
}

Answer shell_open_file_url(const CallArgs& args, CommandContext&) {
  auto url = args.text("fileUrl");
  if (!url) return url.error();
  auto path = local_file_from_url(*url);
  if (!path) return nlohmann::json{{"ok", false}, {"error", path.message()}};
  if (auto opened = platform::open_with_default_handler(*path); !opened) return opened.error();
  return nlohmann::json{{"ok", true}};
}

Answer preview_open_local(const CallArgs& args, CommandContext&) {
  auto url = args.text("fileUrl");
  if (!url) return url.error();
  return preview_local_file(
      *url, [](const std::filesystem::path& source) { return convert_office_to_pdf(source); });
}

Answer preview_libre_office_status(const CallArgs&, CommandContext&) {
  return nlohmann::json{{"available", find_soffice().has_value()}};
}

Answer preview_open_libre_office_download_page(const CallArgs&, CommandContext&) {
  return null_or_error(platform::open_uri_with_default_handler(kLibreOfficeDownloadPage));
}

Answer estimate_openclaw_backup_size(const CallArgs&, CommandContext&) {
  return estimate_backup_size();
}

Answer backup_openclaw_config(const CallArgs&, CommandContext&) {
  return backup_openclaw_home();
}

Answer restore_openclaw_config(const CallArgs&, CommandContext&) {
  return restore_openclaw_home();
}

}  // namespace tolvane::files::commands
