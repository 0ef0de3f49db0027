/*
 * Adapts calls from the page to the file functions: each handler reads its arguments, supplies the
 * platform services the work needs and turns the result into an Answer. Arguments are read before
 * anything is opened, shown or written, so a bad call has no effect. Failures reach the page in
 * two forms, an error Answer or a JSON object with ok false, and a handler may use both. No state
 * is kept between calls.
 */
#include "files/commands.hpp"

#include "core/app_locale.hpp"
#include "files/backup_zip.hpp"
#include "files/chat_attachment.hpp"
#include "files/external_link.hpp"
#include "files/file_dialogs.hpp"
#include "files/file_share.hpp"
#include "files/libreoffice_dialog.hpp"
#include "files/local_file_url.hpp"
#include "files/local_preview.hpp"
#include "files/office_convert.hpp"
#include "files/restore_zip.hpp"
#include "files/workspace_identity.hpp"
#include "gateway/openclaw_home.hpp"
#include "platform/clipboard.hpp"
#include "platform/file_dialog.hpp"
#include "platform/file_manager.hpp"
#include "platform/message_box.hpp"
#include "platform/open_default.hpp"

namespace tolvane::files::commands {

Answer read_workspace_identity(const CallArgs&, CommandContext&) {
  // The qualifier is needed: inside this namespace the bare name finds the handler itself and
  // hides the function meant.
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
  // A URL that names no local file is an ordinary answer with ok false, whereas a failure to open
  // the file is an error. The page has to handle both.
  if (!path) return nlohmann::json{{"ok", false}, {"error", path.message()}};
  if (auto opened = platform::open_with_default_handler(*path); !opened) return opened.error();
  return nlohmann::json{{"ok", true}};
}

Answer preview_open_local(const CallArgs& args, CommandContext&) {
  auto url = args.text("fileUrl");
  if (!url) return url.error();
  // The converter is passed in rather than run here, so opening a preview does not by itself start
  // a conversion in this handler.
  return preview_local_file(
      *url, [](const std::filesystem::path& source) { return convert_office_to_pdf(source); });
}

Answer preview_libre_office_status(const CallArgs&, CommandContext&) {
  // Reports only whether soffice was found, not where.
  return nlohmann::json{{"available", find_soffice().has_value()}};
}

Answer preview_open_libre_office_download_page(const CallArgs&, CommandContext&) {
  // The opener's status is the whole result; there is no ok object here, unlike in the
  // neighbouring handlers.
  return null_or_error(platform::open_uri_with_default_handler(kLibreOfficeDownloadPage));
}

Answer estimate_openclaw_backup_size(const CallArgs&, CommandContext&) {
  // A missing home is not a failure: the answer is ok with 0 bytes and 0 files. The backup itself
  // refuses in that case.
  return estimate_backup_size();
}

Answer backup_openclaw_config(const CallArgs&, CommandContext&) {
  // Closing the save dialog gives ok false with cancelled true and no error text, so the page must
  // check for cancelled before showing an error.
  return backup_openclaw_home();
}

Answer restore_openclaw_config(const CallArgs&, CommandContext&) {
  return restore_openclaw_home();
}

Answer preview_show_libre_office_install_dialog(const CallArgs&, CommandContext&) {
  return show_libre_office_install_dialog(platform::message_boxes(),
                                          platform::open_uri_with_default_handler);
}

Answer dialog_open_file(const CallArgs&, CommandContext&) {
  // The locale is read on each call, so the dialog follows a language change without a restart.
  return open_file_dialog(platform::file_dialogs(), app_locale_is_en());
}

Answer file_save_copy_as(const CallArgs& args, CommandContext&) {
  auto url = args.text("fileUrl");
  if (!url) return url.error();
  return save_copy_as(*url, platform::file_dialogs());
}

Answer save_chat_attachment(const CallArgs& args, CommandContext&) {
  auto data = args.text("base64Data");
  if (!data) return data.error();
  auto name = args.text("fileName");
  if (!name) return name.error();
  auto home = openclaw_home_dir();
  if (!home) return home.error();
  // Qualified for the same reason as in read_workspace_identity. random_attachment_id is handed
  // over uncalled, because a name clash makes the function ask for another id.
  auto path = files::save_chat_attachment(*home, *data, *name, random_attachment_id);
  if (!path) return path.error();
  // JSON text must be UTF-8, and serialising other bytes would throw. The native path can go in
  // unconverted because the function has already refused a path that is not UTF-8.
  return nlohmann::json{{"ok", true}, {"path", path->native()}};
}

Answer dialog_save_base64_file(const CallArgs& args, CommandContext&) {
  auto data = args.text("base64Data");
  if (!data) return data.error();
  auto name = args.text("defaultFileName");
  if (!name) return name.error();
  // Unlike a pasted attachment, this goes through the file dialogs, with the page's name as the
  // default.
  return save_base64_file(*data, *name, platform::file_dialogs());
}

Answer shell_copy_local_file_for_share(const CallArgs& args, CommandContext&) {
  auto url = args.text("fileUrl");
  if (!url) return url.error();
  // Two layers: the result fails on a bad argument, while the value inside may be absent, which is
  // valid and is passed on as it is.
  auto label = args.opt_text("label");
  if (!label) return label.error();
  return copy_file_for_share(*url, *label, app_locale_is_en(), platform::write_clipboard_text);
}

Answer shell_prepare_email_with_local_file(const CallArgs& args, CommandContext&) {
  auto url = args.text("fileUrl");
  if (!url) return url.error();
  // The file manager and the clipboard are handed in as functions, so the work itself is not tied
  // to the desktop's own.
  return prepare_email_with_file(*url, platform::reveal_in_file_manager,
                                 platform::write_clipboard_text);
}

}  // namespace tolvane::files::commands
