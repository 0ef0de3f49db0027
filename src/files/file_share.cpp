/*
 * Describes a local file for other programs and places that text on the clipboard. Both entry
 * points first resolve the URL to an existing file and stop with an {ok: false} answer if that
 * fails. The clipboard and the file manager come in as functions, and their failures pass through
 * as error values.
 */
#include "files/file_share.hpp"

#include "common/text.hpp"
#include "files/local_file_url.hpp"

namespace tolvane::files {
namespace {

nlohmann::json ok() {
  return {{"ok", true}};
}

}  // namespace

std::string share_text(const std::filesystem::path& file, const std::optional<std::string>& label,
                       bool english) {
  std::string name;
  // A label of blanks alone trims to nothing and gives way to the file's name, just as a missing
  // label does.
  if (label) name = trim_unicode(*label);
  if (name.empty()) {
    name = file.filename().native();
    if (name.empty() || !is_valid_utf8(name)) name = "file";
  }
  return name + "\n" + (english ? "Path:" : "路径：") + " " + utf8_lossy(file.native()) + "\n" +
         file_url_from_path(file).value_or("");
}

Result<nlohmann::json> copy_file_for_share(std::string_view file_url,
                                           const std::optional<std::string>& label, bool english,
                                           const ClipboardWriter& clipboard) {
  auto file = local_file_from_url(file_url);
  if (!file) return nlohmann::json{{"ok", false}, {"error", file.message()}};
  if (auto copied = clipboard(share_text(*file, label, english)); !copied) return copied.error();
  return ok();
}

Result<nlohmann::json> prepare_email_with_file(std::string_view file_url,
                                               const FileRevealer& reveal,
                                               const ClipboardWriter& clipboard) {
  auto file = local_file_from_url(file_url);
  if (!file) return nlohmann::json{{"ok", false}, {"error", file.message()}};
  // Shown before the clipboard is written, so a failed or unsupported reveal leaves what the user
  // had copied.
  auto shown = reveal(*file);
  if (!shown) return shown.error();
  if (*shown == platform::RevealOutcome::NoFileManager) {
    // The answer carries the path, so the user can still attach the file by hand.
    return nlohmann::json{{"ok", false},
                          {"errorKey", "emailPrepareUnsupported"},
                          {"error",
                           "没有可显示文件的文件管理器（桌面未提供 org.freedesktop.FileManager1 "
                           "服务），请手动附加文件：" +
                               utf8_lossy(file->native())}};
  }
  if (auto copied = clipboard(utf8_lossy(file->native())); !copied) return copied.error();
  return ok();
}

}  // namespace tolvane::files
