#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace tolvane::platform {

struct ShellState {
  ShellHandler* handler = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<std::string> page_origins;
  bool automation = false;
  std::atomic<int> exit_code{0};
  std::atomic<bool> loop_running{false};
  std::optional<gboolean> system_dark;
  int last_width = 0;
  int last_height = 0;
};

extern ShellState g_shell;

// Registers the application and IPC schemes on a new web context.
WebKitWebContext* make_web_context(bool automation);

// Connects navigation, popup, load and close handling of the main view.
void connect_view_policy(WebKitWebView* view);

}  // namespace tolvane::platform
