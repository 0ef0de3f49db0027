#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// The notification-area icon with its context menu.
namespace tolvane::platform {

// One menu entry; a separator has no id and no label.
struct TrayMenuItem {
  std::string id;
  std::string label;
  bool separator = false;

  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  // 8-bit RGBA pixels, rows top to bottom.
  const unsigned char* rgba = nullptr;
  int width = 0;
  int height = 0;
  // A folder only this user can write to; the image is written there as a PNG, since the
  // desktop's tray host loads icons by file.
  std::filesystem::path image_folder;
};

// Called on the GUI thread with the chosen item's id.
using TrayMenuHandler = std::function<void(const std::string& id)>;

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;

  // Creates the one icon with its menu. Any thread.
  virtual Status create(const TrayIconSpec& icon, const std::vector<TrayMenuItem>& menu,
                        TrayMenuHandler on_menu) = 0;
  virtual bool exists() = 0;
  // Whether a tray host shows the icon now, so that a window hidden to it can be brought back.
  // GUI thread or any other; may wait briefly on the desktop's session bus.
  virtual bool shown() = 0;
  // Replaces the icon's menu whole; fails when there is no icon. Any thread.
  virtual Status set_menu(const std::vector<TrayMenuItem>& menu) = 0;
  // The menu the desktop is shown now, read back from the toolkit.
  virtual std::vector<TrayMenuItem> menu() = 0;
  // Chooses the item as a click would; false when no item has that id.
  virtual bool activate(std::string_view id) = 0;
};

// The backend in use: an Ayatana AppIndicator, unless a test installed another.
TrayBackend& tray();

// Installs `backend` in place of the real one; null puts the real one back.
void set_tray_for_tests(TrayBackend* backend);

}  // namespace tolvane::platform
