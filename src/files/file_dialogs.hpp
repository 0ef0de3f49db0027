#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"
#include "platform/file_dialog.hpp"

// The commands that ask the user where a file is or where one goes. A cancelled dialog is no
// error: null, or {ok: true, saved: false}.
namespace tolvane::files {

// The longest base64 text dialog_save_base64_file takes, as it arrives (68 MiB: at most 51 MiB
// once decoded).
inline constexpr size_t kMaxSaveBase64Text = 71'303'168;

// The chosen file's `file:` URL, or null.
nlohmann::json open_file_dialog(platform::FileDialogBackend& dialogs, bool english);

// Copies the file the URL names to where the user chooses; a file there is replaced.
Result<nlohmann::json> save_copy_as(std::string_view file_url,
                                    platform::FileDialogBackend& dialogs);

// Decodes `data` (white space anywhere is dropped) and writes it where the user chooses.
Result<nlohmann::json> save_base64_file(std::string_view data, std::string_view default_name,
                                        platform::FileDialogBackend& dialogs);

}  // namespace tolvane::files
