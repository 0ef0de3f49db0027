// Apart from the tray itself: Xlib's macros (Status, None, Bool) clash with our own names.
#include "platform/linux/xembed_tray.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

namespace tolvane::platform {

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(x, atom) != None;
}

}  // namespace tolvane::platform
