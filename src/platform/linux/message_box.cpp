/*
 * Asks the user a question in a GTK box with two buttons and reports whether it was accepted.
 * Callers get a backend from message_boxes(), which is the GTK one unless an override is set. Its
 * show() hands run_box to the GUI thread and waits for the answer.
 */
#include "platform/message_box.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "platform/linux/modal_call.hpp"

namespace tolvane::platform {
namespace {

GtkMessageType message_type(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageIcon::Error:
      return GTK_MESSAGE_ERROR;
    case MessageIcon::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// GTK reads "_" in a button label as a mnemonic marker; the texts are shown as written.
std::string literal_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

bool run_box(const MessageBoxRequest& request) {
  // Without an owner: the box is its own top-level window, as the callers ask.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(request.icon),
                                             GTK_BUTTONS_NONE, "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(request.dismiss_label).c_str(),
                        GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(request.accept_label).c_str(),
                        GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Closing the box without a button gives another response, so it counts as not accepted.
  const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dialog);
  return accepted;
}

class GtkMessageBoxes final : public MessageBoxBackend {
 public:
  bool show(const MessageBoxRequest& request) override {
    // The request is captured by copy because the caller may stop waiting when the event loop
    // ends, while the posted job still exists. The answer is then false, the same as a dismissal.
    return run_modal_on_gui<bool>([request] { return run_box(request); }, false);
  }
};

std::atomic<MessageBoxBackend*> g_override{nullptr};

}  // namespace

MessageBoxBackend& message_boxes() {
  static GtkMessageBoxes real;
  MessageBoxBackend* fake = g_override.load();
  return fake != nullptr ? *fake : real;
}

// The backend is not owned, so it must outlive its use here; null brings the GTK boxes back.
void set_message_boxes_for_tests(MessageBoxBackend* backend) {
  g_override.store(backend);
}

}  // namespace tolvane::platform
