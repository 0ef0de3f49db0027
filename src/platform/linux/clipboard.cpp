#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "platform/linux/gui_call.hpp"

namespace tolvane::platform {
namespace {

Status set_text_on_gui(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return make_error("no display to put the text on the clipboard of");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return make_error("the display has no clipboard");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // The text lives in this process until a clipboard manager takes a copy; without one it goes
  // when the app quits, as with any X11 program.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_clipboard_store(clipboard);
  return {};
}

std::atomic<ClipboardBackend*> g_override{nullptr};

}  // namespace

Status write_clipboard_text(std::string_view text) {
  if (ClipboardBackend* fake = g_override.load()) return fake->write_text(text);
  if (text.size() > static_cast<size_t>(G_MAXINT)) return make_error("the text is too long");
  return call_on_gui<Status>([copy = std::string(text)] { return set_text_on_gui(copy); },
                             gui_timeout());
}

void set_clipboard_for_tests(ClipboardBackend* backend) {
  g_override.store(backend);
}

}  // namespace tolvane::platform
