#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/shell_state.hpp"

namespace tolvane::platform {
namespace {

// --- web view policy ---

bool is_external(const char* uri) {
  return g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://");
}

void open_externally(const char* uri) {
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  const auto* origins = &g_shell.page_origins;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Popups never open; a link meant for a new window goes to the browser.
    if (is_external(uri) && webkit_navigation_action_is_user_gesture(action)) open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  for (const auto& origin : *origins) {
    if (g_str_has_prefix(uri, origin.c_str())) {
      char next = uri[origin.size()];
      if (next == '\0' || next == '/' || next == '?' || next == '#') return FALSE;
    }
  }
  if (g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "data:") ||
      g_str_has_prefix(uri, "blob:")) {
    return FALSE;  // frames of the page itself; they get no page API and no admission
  }
  if (is_external(uri) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    open_externally(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) g_shell.handler->page_committed();
}

void on_view_close(WebKitWebView*, gpointer) {
  request_exit(0);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  g_shell.handler->close_requested();
  return TRUE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
  auto [w, h] = main_window::inner_size_physical();
  (void)widget;
  if (w != g_shell.last_width || h != g_shell.last_height) {
    g_shell.last_width = w;
    g_shell.last_height = h;
    g_shell.handler->window_resized(w, h);
  }
  return FALSE;
}

}  // namespace

void connect_view_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(g_shell.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(g_shell.window, "configure-event", G_CALLBACK(on_configure), nullptr);
}

}  // namespace tolvane::platform
