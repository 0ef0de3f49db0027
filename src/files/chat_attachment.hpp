#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Images pasted into the chat composer, stored in the workspace's `.attachments` folder so the
// agent can open them by path.
namespace tolvane::files {

// The extension a pasted file keeps: the text after the last "." of the name's last component
// ("/" and "\" both separate), letter case kept. "png" when there is none, it is empty, it is
// not UTF-8 or it holds a control character.
std::string attachment_extension(std::string_view file_name);

// Eight lower-case hex digits, fresh each call.
using AttachmentIds = std::function<Result<std::string>()>;

// The random ids of the system's UUID maker.
Result<std::string> random_attachment_id();

// Stores the base64 `data` (trimmed; standard alphabet, canonical padding) as
// "paste-<id>.<extension>" in `home`/workspace/.attachments and gives the file's path. The file
// is created exclusively: a name already taken gets a fresh id, so no attachment ever replaces
// another. Errors carry the texts the page shows ("Invalid base64: ...", ...).
Result<std::filesystem::path> save_chat_attachment(const std::filesystem::path& home,
                                                   std::string_view data,
                                                   std::string_view file_name,
                                                   const AttachmentIds& ids);

}  // namespace tolvane::files
