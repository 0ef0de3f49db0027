/*
 * Runs the GTK main window with its WebKit view and brings work onto the GUI thread. create_shell
 * comes first and fills g_shell with the handler, window and view that the other functions use.
 * run_event_loop then calls the handler's setup, stays in gtk_main until request_exit ends it, and
 * returns the exit code. Jobs reach the loop through post_to_gui, while events for the page travel
 * as scripts evaluated in the view.
 */
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/crash_signals.hpp"
#include "platform/linux/page_script.hpp"
#include "platform/linux/shell_state.hpp"

namespace tolvane::platform {

// Shared by the functions below. The window and view belong to the GUI thread; loop_running and
// exit_code are accessed atomically.
ShellState g_shell;

namespace {

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes the job run once; GLib then calls delete_job.
  return G_SOURCE_REMOVE;
}

// Registered as the source's destroy callback, so the job is also freed if the source goes away
// without running.
void delete_job(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void on_first_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = result != nullptr ? webkit_javascript_result_get_js_value(result) : nullptr;
  // The value lives in this process's first JavaScriptCore machine, whose making put the
  // engine's fault handler over ours.
  keep_fatal_signal_handlers_on_spare_stack();
  std::optional<double> page_ms;
  // A missing or non-numeric value leaves page_ms empty, and the handler is still told of the
  // first frame.
  if (value != nullptr && jsc_value_is_number(value)) page_ms = jsc_value_to_double(value);
  g_shell.handler->first_frame(page_ms);
  crash_if_asked_for_tests(g_shell.automation);
}

// The page API script for the current origins; replaced when an origin is added.
WebKitUserScript* g_page_script = nullptr;

// An added script cannot be edited, so the old one is removed and a new one built from the current
// origins. It is injected at document start, so a page already loaded keeps the script it has.
void install_page_script(WebKitUserContentManager* ucm) {
  if (g_page_script != nullptr) {
    webkit_user_content_manager_remove_script(ucm, g_page_script);
    webkit_user_script_unref(g_page_script);
  }
  std::string source = page_api_script(g_shell.page_origins);
  g_page_script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, g_page_script);
}

WebKitUserContentManager* make_content_manager() {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  install_page_script(ucm);
  // Only a timing mark for the start-up benchmark; it carries no authority.
  g_signal_connect(ucm, "script-message-received::tolvaneFirstFrame", G_CALLBACK(on_first_frame),
                   nullptr);
  // Registered after the signal is connected, so that no message can arrive without a listener.
  webkit_user_content_manager_register_script_message_handler(ucm, "tolvaneFirstFrame");
  return ucm;
}

// Only "1" and "true" in any letter case count as on; unset, empty or "yes" is off.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && (std::string_view(v) == "1" || g_ascii_strcasecmp(v, "true") == 0);
}

}  // namespace

// Can be called from any thread. The priority is above GLib's usual idle level, so redraws do not
// hold jobs back, and jobs of equal priority run in the order posted.
void post_to_gui(std::function<void()> job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)),
                  delete_job);
}

void request_exit(int code) {
  if (!g_shell.loop_running.load()) {
    // The loop is gone (or never ran): nothing would deliver the request.
    std::exit(code);
  }
  post_to_gui([code] {
    g_shell.exit_code = code;
    // The exchange lets only the first request quit the loop; a second one finds false and does
    // not call gtk_main_quit again.
    if (g_shell.loop_running.exchange(false)) gtk_main_quit();
  });
}

// Blocks until the job has ended, which keeps the pointer to the caller's `job` valid in the
// thread. False means that no thread was started and the job did not run.
bool run_with_stack(size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto trampoline = +[](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // pthread_create takes a plain void*, so const is cast away here and restored in the trampoline.
  int rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

Status create_shell(const ShellOptions& options, ShellHandler& handler) {
  // The UI is a light page: software rendering starts faster and uses far
  // less memory than loading a GL driver in both processes.
  g_setenv("GDK_GL", "disable", FALSE);
  // GDK reads its settings during initialisation, so the variable has to be set before this call.
  // A value already in the environment is kept.
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open display");
  g_shell.handler = &handler;
  g_shell.page_origins = options.page_api_origins;
  g_shell.automation = options.automation;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_shell.window = window;
  gtk_window_set_title(GTK_WINDOW(window), options.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.window.width, options.window.height);
  gtk_window_set_decorated(GTK_WINDOW(window), options.window.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window), options.window.resizable);
  gtk_window_set_role(GTK_WINDOW(window), options.window.label.c_str());
  if (options.window.icon_rgba != nullptr) {
    // The pixbuf does not copy the pixels and has no free function, so icon_rgba must stay valid
    // while the icon is in use. Rows are packed at four bytes a pixel: a width of 32 gives 128
    // bytes.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(
        options.window.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, options.window.icon_width,
        options.window.icon_height, options.window.icon_width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }

  WebKitWebContext* ctx = make_web_context(options.automation);
  WebKitUserContentManager* ucm = make_content_manager();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, env_on("TOLVANE_DEVTOOLS"));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The context, content manager and automation flag can only be set at construction, hence
  // g_object_new.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, "settings", settings,
      "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references by now, so ours are dropped.
  g_object_unref(settings);
  g_object_unref(ucm);
  g_object_unref(ctx);
  g_shell.view = view;
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Connected before the first load, so that this load is covered too.
  connect_view_policy(view);
  webkit_web_view_load_uri(view, "tolvane://localhost/");
  gtk_widget_show_all(window);
  return {};
}

Result<int> run_event_loop() {
  // Set before setup, so a request_exit made there is queued for the loop instead of ending the
  // process at once.
  g_shell.loop_running = true;
  if (auto st = g_shell.handler->setup(); !st) {
    g_shell.loop_running = false;
    return st.error();
  }
  // Skipped if an exit request was already carried out during setup. The handler's exit is called
  // either way, but not after a failed setup.
  if (g_shell.loop_running.load()) gtk_main();
  g_shell.loop_running = false;
  g_shell.handler->exit();
  return g_shell.exit_code.load();
}

namespace main_window {

// The three calls cover a hidden, a minimised and a covered window in turn.
void show() {
  gtk_widget_show(g_shell.window);
  gtk_window_deiconify(GTK_WINDOW(g_shell.window));
  gtk_window_present(GTK_WINDOW(g_shell.window));
}

void hide() {
  gtk_widget_hide(g_shell.window);
}

void minimize() {
  gtk_window_iconify(GTK_WINDOW(g_shell.window));
}

bool is_maximized() {
  return gtk_window_is_maximized(GTK_WINDOW(g_shell.window));
}

void toggle_maximize() {
  if (is_maximized()) {
    gtk_window_unmaximize(GTK_WINDOW(g_shell.window));
  } else {
    gtk_window_maximize(GTK_WINDOW(g_shell.window));
  }
}

// The window manager takes over the move, so it needs the pointer's current position on the
// screen; 1 is the primary mouse button.
void start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(g_shell.window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(g_shell.window), 1, x, y, GDK_CURRENT_TIME);
}

std::pair<int, int> inner_size_physical() {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(g_shell.window), &w, &h);
  int scale = gtk_widget_get_scale_factor(g_shell.window);
  // GTK reports logical pixels: 800 x 600 at scale 2 gives 1600 x 1200. set_size_logical takes the
  // unscaled numbers.
  return {w * scale, h * scale};
}

void set_size_logical(int width, int height) {
  gtk_window_resize(GTK_WINDOW(g_shell.window), width, height);
}

void set_theme(std::optional<std::string> theme) {
  GtkSettings* settings = gtk_settings_get_default();
  // The system preference is saved before the first change overwrites it, so that an empty theme
  // can bring it back. Any name other than "dark" selects light.
  if (!g_shell.system_dark) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    g_shell.system_dark = dark;
  }
  gboolean dark = theme ? (*theme == "dark") : *g_shell.system_dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void open_devtools() {
  webkit_web_inspector_show(webkit_web_view_get_inspector(g_shell.view));
}

Status navigate(const std::string& url) {
  if (g_shell.view == nullptr) return make_error("the main window has no web view");
  GError* error = nullptr;
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &error)) {
    // The message is copied because g_clear_error frees it.
    std::string text = error != nullptr ? error->message : "invalid URL";
    g_clear_error(&error);
    return make_error(text);
  }
  // Only starts the load; success here does not mean that the page arrived.
  webkit_web_view_load_uri(g_shell.view, url.c_str());
  return {};
}

void allow_page_origin(const std::string& origin) {
  auto& origins = g_shell.page_origins;
  if (std::find(origins.begin(), origins.end(), origin) != origins.end()) return;
  // Added before the script is rebuilt, since install_page_script reads this list.
  origins.push_back(origin);
  if (g_shell.view != nullptr) {
    install_page_script(webkit_web_view_get_user_content_manager(g_shell.view));
  }
}

// `done` runs once per batch, after the script has finished or failed, so a caller can wait for it
// before sending more. Without a view it is posted to the loop, not called from inside this
// function.
void deliver_events(std::string batch, std::function<void()> done) {
  if (g_shell.view == nullptr) return post_to_gui(std::move(done));
  // The batch goes in as a literal of the script: as a call argument it was converted to a
  // script value on this thread and parsed again in the page, two more passes over every frame
  // of the gateway. JSON (its invalid UTF-8 already replaced) is a valid script expression; a
  // page without the API only gets a ReferenceError.
  std::string script;
  // The wrapper adds 22 characters, so the script is built without growing the buffer again.
  script.reserve(batch.size() + 32);
  script += "__TOLVANE_DELIVER__(";
  script += batch;
  script += ");";
  webkit_web_view_evaluate_javascript(
      g_shell.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer job) {
        auto* then = static_cast<std::function<void()>*>(job);
        // Null means that the script failed; there is then nothing to release, and the job still
        // runs.
        if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result,
                                                                     nullptr)) {
          g_object_unref(value);
        }
        (*then)();
        delete then;
      },
      new std::function<void()>(std::move(done)));
}

}  // namespace main_window
}  // namespace tolvane::platform
