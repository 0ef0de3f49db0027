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

bool is_page_origin(const char* uri) {
  for (const auto& origin : g_shell.page_origins) {
    if (g_str_has_prefix(uri, origin.c_str())) {
      char next = uri[origin.size()];
      if (next == '\0' || next == '/' || next == '?' || next == '#') return true;
    }
  }
  return false;
}

// A navigation decision does not tell the main frame from a subframe, so data: and blob: pass
// there for the page's own frames; the main frame's document is checked here instead. A document
// of another kind in the main frame would run outside the page's rules (a blob: of the page even
// keeps its origin, and so its admission).
gboolean decide_response(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (uri != nullptr && is_page_origin(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(decision);
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Popups never open; a link meant for a new window goes to the browser.
    if (is_external(uri) && webkit_navigation_action_is_user_gesture(action)) open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_page_origin(uri)) return FALSE;
  // Frames of the page itself. The main frame never shows them: data: and blob: documents are
  // refused at their response, which tells the main frame apart; about: documents get no response
  // decision, so only about:srcdoc passes, which exists in subframes alone.
  if (g_str_has_prefix(uri, "data:") || g_str_has_prefix(uri, "blob:") ||
      g_str_equal(uri, "about:srcdoc")) {
    return FALSE;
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

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Only the main frame's loads get here. about:srcdoc, which the page's frames need, passes the
  // navigation decision and gets no response decision; should the main frame ever commit it (or
  // anything else that is not the page), the page is loaded again in its place at once.
  static std::string last_page_uri = "tolvane://localhost/";
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_page_origin(uri)) {
    last_page_uri = uri;
  } else {
    webkit_web_view_load_uri(view, last_page_uri.c_str());
  }
  g_shell.handler->page_committed();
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
