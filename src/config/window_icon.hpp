#pragma once

#include <cstddef>

namespace tolvane::config {

// An 8-bit RGBA image, rows top to bottom.
struct WindowIcon {
  int width;
  int height;
  const unsigned char* rgba;
  size_t size;
};

WindowIcon default_window_icon();

}  // namespace tolvane::config
