/*
 * Runs the open and save dialogs and does the file work that follows a choice. The open dialog
 * hands back a file URL, and the copy takes such a URL and resolves it again to an existing file.
 * Both save paths check their input before the dialog appears, so the user is not asked for a
 * place for something that cannot be saved. Bad input gives an {ok: false} answer, while a failed
 * copy or write is an error value.
 */
#include "files/file_dialogs.hpp"

#include <string>
#include <system_error>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "files/local_file_url.hpp"
#include "platform/file_replace.hpp"
#include "platform/user_file.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

nlohmann::json saved(bool yes) {
  return {{"ok", true}, {"saved", yes}};
}

// Base64 wrapped in lines, or with blanks a mail program put in, is still the same data.
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      // Drops the space and bytes 0x09 to 0x0D, tab through carriage return.
      if (byte != ' ' && (byte < '\t' || byte > '\r')) out += static_cast<char>(byte);
      ++at;
      continue;
    }
    auto decoded = decode_utf8_at(text, at);
    if (!decoded) {
      // Not UTF-8: kept, for the decoder to name.
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    // A multi-byte space such as U+3000 goes as a whole; other characters stay in full, so that
    // the decoder still sees and reports them.
    if (!is_unicode_white_space(decoded->first)) out.append(text.substr(at, decoded->second));
    at += decoded->second;
  }
  return out;
}

}  // namespace

nlohmann::json open_file_dialog(platform::FileDialogBackend& dialogs, bool english) {
  platform::OpenFileRequest request;
  request.filters = {
      {"Office", {"ppt", "pptx", "xls", "xlsx", "doc", "docx"}},
      {english ? "Markdown / Text" : "Markdown / 文本", {"md", "markdown", "txt", "log", "csv"}},
      {"PDF", {"pdf"}},
      {english ? "Images" : "图片", {"png", "jpg", "jpeg", "gif", "webp", "svg"}},
  };
  auto chosen = dialogs.open_file(request);
  if (!chosen) return nullptr;
  auto url = file_url_from_path(*chosen);
  // A path that has no URL, such as a relative one, looks to the caller just like a cancelled
  // dialog.
  if (!url) return nullptr;
  return *url;
}

Result<nlohmann::json> save_copy_as(std::string_view file_url,
                                    platform::FileDialogBackend& dialogs) {
  auto source = local_file_from_url(file_url);
  if (!source) return nlohmann::json{{"ok", false}, {"error", source.message()}};
  std::string name = source->filename().native();
  platform::SaveFileRequest request;
  // File names on Linux are plain bytes; one that is not UTF-8 cannot be offered as text, so
  // "file" stands in for it.
  request.suggested_name = is_valid_utf8(name) && !name.empty() ? name : "file";
  auto target = dialogs.save_file(request);
  if (!target) return saved(false);
  std::error_code ec;
  // Picking the source itself as the target ends in an error here, since copy_file refuses two
  // paths to one file.
  fs::copy_file(*source, *target, fs::copy_options::overwrite_existing, ec);
  if (ec) return make_error(platform::os_error_text(ec.value()));
  return saved(true);
}

Result<nlohmann::json> save_base64_file(std::string_view data, std::string_view default_name,
                                        platform::FileDialogBackend& dialogs) {
  // Measured on the text as it arrived, white space included, before anything is copied or
  // decoded.
  if (data.size() > kMaxSaveBase64Text) {
    return nlohmann::json{
        {"ok", false}, {"errorKey", "saveBase64TooLarge"}, {"error", "文件过大（超过 50MB 限制）"}};
  }
  auto bytes = base64_decode_explained(without_white_space(data));
  if (!bytes) {
    return nlohmann::json{{"ok", false},
                          {"errorKey", "saveBase64DecodeFailed"},
                          {"detail", bytes.message()},
                          {"error", "base64 decode failed: " + bytes.message()}};
  }
  platform::SaveFileRequest request;
  // A default name made of blanks alone counts as missing and becomes "image.png".
  std::string_view name = trim_unicode(default_name);
  request.suggested_name = name.empty() ? "image.png" : std::string(name);
  auto target = dialogs.save_file(request);
  if (!target) return saved(false);
  if (auto written = platform::write_user_file(*target, *bytes); !written) return written.error();
  return saved(true);
}

}  // namespace tolvane::files
