#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/file_manager.hpp"

// Handing a local file on to another program: its description on the clipboard, or the file
// shown in the file manager with its path on the clipboard, to attach to a mail.
namespace tolvane::files {

using ClipboardWriter = std::function<Status(std::string_view text)>;
using FileRevealer = std::function<Result<platform::RevealOutcome>(const std::filesystem::path&)>;

// Three lines: the label (trimmed) or else the file's name, "Path:"/"路径：" and the path, the
// file's URL. No line feed at the end.
std::string share_text(const std::filesystem::path& file, const std::optional<std::string>& label,
                       bool english);

// {ok: true} once the description is on the clipboard; {ok: false, error} for a URL that names
// no file; the clipboard's failure is the error.
Result<nlohmann::json> copy_file_for_share(std::string_view file_url,
                                           const std::optional<std::string>& label, bool english,
                                           const ClipboardWriter& clipboard);

// Shows the file in the file manager, then puts its path on the clipboard. Where no file manager
// answers: {ok: false, errorKey: "emailPrepareUnsupported", error}, the clipboard untouched.
Result<nlohmann::json> prepare_email_with_file(std::string_view file_url,
                                               const FileRevealer& reveal,
                                               const ClipboardWriter& clipboard);

}  // namespace tolvane::files
