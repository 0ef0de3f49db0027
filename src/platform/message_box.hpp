#pragma once

#include <string>

// A modal message box with two buttons. Callable from any thread: it is shown on the GUI thread
// and the caller waits, without a time limit, until the user closes it.
namespace tolvane::platform {

enum class MessageIcon { Info, Warning, Error };

struct MessageBoxRequest {
  MessageIcon icon = MessageIcon::Info;
  std::string title;
  // Paragraphs separated by an empty line.
  std::string text;
  std::string accept_label;
  std::string dismiss_label;
};

class MessageBoxBackend {
 public:
  virtual ~MessageBoxBackend() = default;
  // True only when the user chose the accepting button; closing the box, the dismissing button
  // or a box that cannot be shown give false.
  virtual bool show(const MessageBoxRequest& request) = 0;
};

// The backend in use: a GTK message dialog, unless a test installed another.
MessageBoxBackend& message_boxes();

// Installs `backend` in place of the real one; null puts the real one back.
void set_message_boxes_for_tests(MessageBoxBackend* backend);

}  // namespace tolvane::platform
