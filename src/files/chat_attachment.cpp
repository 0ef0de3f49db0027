/*
 * Stores a pasted attachment under a fresh random name in the workspace. The caller's file name
 * contributes only its extension; the rest of the name is built from an id, and a clash leads to
 * another id rather than an overwrite. The id source is a parameter, so the naming loop does not
 * depend on the system's random source.
 */
#include "files/chat_attachment.hpp"

#include <vector>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "platform/private_dir.hpp"
#include "platform/random_uuid.hpp"
#include "platform/user_file.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackExtension = "png";
// Eight hex digits leave 4 billion names; so many collisions in a row means something else is
// wrong (a folder that refuses every name, a broken random source).
constexpr int kNameAttempts = 16;

// Works on code points, since U+0080 to U+009F take two bytes in UTF-8 and a byte test would also
// hit parts of ordinary letters. Text that does not decode counts as having one.
bool has_control_character(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8_at(text, at);
    if (!decoded) return true;
    const char32_t c = decoded->first;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    at += decoded->second;
  }
  return false;
}

}  // namespace

std::string attachment_extension(std::string_view file_name) {
  std::string_view name = trim_unicode(file_name);
  // Directories are cut off before the dot is sought, so "v1.2/shot" gives "png", not "2/shot".
  // The extension therefore never holds a separator and adds no path component.
  if (size_t separator = name.find_last_of("/\\"); separator != std::string_view::npos) {
    name.remove_prefix(separator + 1);
  }
  const size_t dot = name.rfind('.');
  // No dot, or only the leading one of a hidden name: no extension.
  if (dot == std::string_view::npos || dot == 0) return std::string(kFallbackExtension);
  // "shot.final.PNG" gives "PNG"; "shot." leaves an empty extension and falls back.
  std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || !is_valid_utf8(extension) || has_control_character(extension)) {
    return std::string(kFallbackExtension);
  }
  return std::string(extension);
}

Result<std::string> random_attachment_id() {
  auto uuid = platform::random_uuid_hex();
  if (!uuid) return uuid.error();
  // Eight of the UUID's hex digits keep names short; the collisions this allows are handled by the
  // retry in save_chat_attachment.
  return uuid->substr(0, 8);
}

Result<fs::path> save_chat_attachment(const fs::path& home, std::string_view data,
                                      std::string_view file_name, const AttachmentIds& ids) {
  const fs::path folder = home / "workspace" / ".attachments";
  if (auto made = platform::make_private_folders(folder); !made) {
    return make_error("Failed to create attachments dir: " + made.message());
  }
  const std::string extension = attachment_extension(file_name);
  // Decoded once, before the loop, so bad input creates no file and a retry changes only the name.
  auto bytes = base64_decode_explained(trim_unicode(data));
  if (!bytes) return make_error("Invalid base64: " + bytes.message());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto id = ids();
    if (!id) return id.error();
    const fs::path path = folder / ("paste-" + *id + "." + extension);
    auto written = platform::write_new_file(path, *bytes);
    if (!written) return make_error("Failed to write attachment: " + written.message());
    // Only a taken name is worth another id; other write errors return at once. After 16 taken
    // names the loop gives up.
    if (*written == platform::NewFileOutcome::NameTaken) continue;
    if (!is_valid_utf8(path.native())) return make_error("Path contains non-UTF8 characters");
    return path;
  }
  return make_error("Failed to write attachment: no free name in " + folder.string());
}

}  // namespace tolvane::files
