#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace tolvane::platform {

enum class RevealOutcome {
  // The file manager was asked to show the file's folder with the file selected.
  Asked,
  // No file manager answers on the session bus (none runs, none can be started, or no bus).
  NoFileManager,
};

// Shows `file` selected in the desktop's file manager, through the session bus's
// org.freedesktop.FileManager1 service, without waiting for the window. The error is the
// service's own refusal.
Result<RevealOutcome> reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace tolvane::platform
