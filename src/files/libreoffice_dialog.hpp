#pragma once

#include <nlohmann/json.hpp>

#include "files/external_link.hpp"
#include "platform/message_box.hpp"

namespace tolvane::files {

// Explains that Office previews need LibreOffice and offers its download page, which the
// accepting button opens (a failure to open it is ignored). {openedDownload: true} after that
// button, else false.
nlohmann::json show_libre_office_install_dialog(platform::MessageBoxBackend& boxes,
                                                const UriOpener& open);

}  // namespace tolvane::files
