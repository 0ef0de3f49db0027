#pragma once

#include <string_view>

#include "common/result.hpp"

// The desktop's text clipboard.
namespace tolvane::platform {

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  virtual Status write_text(std::string_view text) = 0;
};

// Puts `text` (UTF-8) on the clipboard as plain text, where it stays after the app quits when a
// clipboard manager runs. Callable from any thread: the write happens on the GUI thread. The
// error says why nothing was put there.
Status write_clipboard_text(std::string_view text);

// Installs `backend` in place of the real clipboard; null puts the real one back.
void set_clipboard_for_tests(ClipboardBackend* backend);

}  // namespace tolvane::platform
