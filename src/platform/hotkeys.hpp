#pragma once

#include <functional>
#include <string>

#include "common/result.hpp"

// System-wide keyboard shortcuts. Accelerators come in GTK's form ("<Ctrl><Shift>d").
namespace tolvane::platform {

class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;

  // Grabs `accelerator` for the whole session; `on_press` runs on the GUI thread at each press
  // (releases are not reported). Any thread. The error says why the grab was refused.
  virtual Status bind(const std::string& accelerator, std::function<void()> on_press) = 0;

  // Releases every grab made through bind. Any thread.
  virtual void unbind_all() = 0;
};

// The backend in use: Keybinder on X11, unless a test installed another.
HotkeyBackend& hotkeys();

// Installs `backend` in place of the real one; null puts the real one back.
void set_hotkeys_for_tests(HotkeyBackend* backend);

}  // namespace tolvane::platform
